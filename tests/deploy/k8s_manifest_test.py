"""The Kubernetes recipe, without a cluster: the manifest parses as one
Indexed Job whose pods take the shard from their completion index, retry
per index, write to a volume, and run the shard script that the container
image installs. The container's command line is expanded as Kubernetes
expands it and run through deploy/run-shard.sh with a stand-in program, so
the shard options the program receives are checked for real."""

import os
import re
import stat
import subprocess
import sys
import tempfile
import unittest

import yaml

REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
MANIFEST = os.path.join(REPO, "deploy", "k8s", "indexed-job.yaml")
CONTAINERFILE = os.path.join(REPO, "deploy", "container", "Containerfile")


def load_job():
    with open(MANIFEST, encoding="utf-8") as f:
        docs = [d for d in yaml.safe_load_all(f) if d is not None]
    assert len(docs) == 1, f"expected one document, got {len(docs)}"
    return docs[0]


# The members a Kubernetes object has besides what it asks for.
ENVELOPE = {"apiVersion", "kind", "metadata", "status"}


def desired_state(obj):
    """What a Kubernetes object asks for: its one member besides the envelope."""
    wanted = [value for key, value in obj.items() if key not in ENVELOPE]
    assert len(wanted) == 1, f"expected one member besides {sorted(ENVELOPE)}, got {sorted(obj)}"
    return wanted[0]


def expand(text, env):
    """Kubernetes' $(VAR) expansion: defined variables are replaced, $$ is a
    literal $, and references to undefined variables stay as written."""

    def one(m):
        if m.group(0) == "$$":
            return "$"
        return env.get(m.group(1), m.group(0))

    return re.sub(r"\$\$|\$\(([A-Za-z_][A-Za-z0-9_]*)\)", one, text)


class IndexedJobManifest(unittest.TestCase):
    def setUp(self):
        self.job = load_job()
        self.job_wanted = desired_state(self.job)
        self.pod = desired_state(self.job_wanted["template"])
        self.assertEqual(len(self.pod["containers"]), 1)
        self.container = self.pod["containers"][0]

    def test_is_an_indexed_job_with_per_index_retries(self):
        self.assertEqual(self.job["apiVersion"], "batch/v1")
        self.assertEqual(self.job["kind"], "Job")
        self.assertEqual(self.job_wanted["completionMode"], "Indexed")
        self.assertEqual(self.job_wanted["backoffLimitPerIndex"], 2)  # three tries per shard
        self.assertEqual(self.pod["restartPolicy"], "Never")  # needed for per-index back-off
        self.assertGreaterEqual(self.job_wanted["completions"], self.job_wanted["parallelism"])

    def test_args_take_the_index_and_the_shard_count_is_the_completions(self):
        args = self.container["args"]
        self.assertEqual(len(args), 3)
        self.assertEqual(args[0], "$(JOB_COMPLETION_INDEX)")
        self.assertEqual(int(args[1]), self.job_wanted["completions"])
        mounts = {m["mountPath"]: m["name"] for m in self.container["volumeMounts"]}
        volumes = {v["name"]: v for v in self.pod["volumes"]}
        out_mount = next((p for p in mounts if args[2].startswith(p + "/")), None)
        self.assertIsNotNone(out_mount, f"{args[2]} is not on a mounted volume")
        self.assertIn("persistentVolumeClaim", volumes[mounts[out_mount]])

    def test_runs_as_non_root_the_shard_script_the_image_installs(self):
        self.assertTrue(self.pod["securityContext"]["runAsNonRoot"])
        self.assertNotEqual(self.pod["securityContext"]["runAsUser"], 0)
        with open(CONTAINERFILE, encoding="utf-8") as f:
            containerfile = f.read()
        command = self.container["command"]
        self.assertEqual(len(command), 1)
        self.assertRegex(containerfile, r"COPY deploy/run-shard\.sh " + re.escape(command[0]) + r"\n")
        self.assertRegex(containerfile, r"\nUSER [1-9]")

    def test_each_index_runs_its_own_shard_into_the_job_directory(self):
        shards = self.job_wanted["completions"]
        env = {e["name"]: e.get("value", "") for e in self.container["env"]}
        field = {e["name"]: e["valueFrom"]["fieldRef"]["fieldPath"]
                 for e in self.container["env"] if "valueFrom" in e}
        self.assertEqual(field["JOB_NAME"], "metadata.labels['job-name']")
        with tempfile.TemporaryDirectory() as tmp:
            fake = os.path.join(tmp, "program")
            with open(fake, "w", encoding="utf-8") as f:
                f.write('#!/bin/sh\necho "$@" > "$(dirname "$0")/argv-$$"\necho "{}"\n')
            os.chmod(fake, stat.S_IRWXU)
            mount = self.container["volumeMounts"][0]["mountPath"]
            for index in (0, shards - 1):
                pod_env = dict(env, JOB_NAME="tolvarent-sweep-x7k2p",
                               JOB_COMPLETION_INDEX=str(index))
                argv = [expand(a, pod_env) for a in self.container["args"]]
                self.assertEqual(argv[:2], [str(index), str(shards)])
                self.assertEqual(argv[2], mount + "/tolvarent-sweep-x7k2p")
                out = tmp + argv[2]
                run = subprocess.run(
                    [os.path.join(REPO, "deploy", "run-shard.sh"), argv[0], argv[1], out],
                    env=dict(os.environ, TOLVARENT_BIN=fake, **{k: v for k, v in pod_env.items()
                                                                if k.startswith("TOLVARENT_")}),
                    capture_output=True, text=True, check=False)
                self.assertEqual(run.returncode, 0, run.stderr)
                got = [open(os.path.join(tmp, n), encoding="utf-8").read().split()
                       for n in os.listdir(tmp) if n.startswith("argv-")]
                self.assertEqual(got, [["-shards", str(shards), "-shard", str(index),
                                        "-out", f"{out}/sweep-{index}.jsonl",
                                        "-trades-out", f"{out}/trades-{index}.jsonl"]])
                self.assertTrue(os.path.isfile(f"{out}/summary-{index}.json"))
                for n in os.listdir(tmp):
                    if n.startswith("argv-"):
                        os.remove(os.path.join(tmp, n))


if __name__ == "__main__":
    sys.exit(unittest.main())
