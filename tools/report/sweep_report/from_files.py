"""Fills the report's model (model.Aggregates) from result and trade files
already read and split into runs (reading, runs), with pandas and numpy.

Sums are exactly rounded (math.fsum per group), so they do not change by a
digit when the same files are read in another order, and equal the store's.
"""

import numpy as np
import pandas as pd

from . import costs, model, reading, records, runs

_COUNTED = ["trades", "wins", "losses"]


def aggregate(data: reading.Records, selection: runs.Selection, cost: float = 0.0,
              closed_only: bool = False) -> model.Aggregates:
    """The model of `selection`, net of `cost` ROI points a trade; with
    `closed_only`, without the trades closed at the end of the window.
    Raises costs.CostError when either is asked for and the trades are
    missing."""
    if cost and selection.trades.empty:
        raise costs.CostError(costs.NEED_TRADES)
    if closed_only and selection.trades.empty:
        raise costs.CostError(costs.NEED_TRADES_CLOSED)
    rows = costs.net_rows(selection.rows, selection.trades, cost, closed_only)
    trades = selection.trades
    if closed_only:
        trades = trades[~costs.window_end(trades)].reset_index(drop=True)
    keys, codes = _settings(rows)
    instruments = sorted(rows["inst_id"].astype(str).unique())
    instrument_codes = pd.Index(instruments).get_indexer(rows["inst_id"].astype(str))
    run_codes = rows["run"].cat.codes.to_numpy() if len(rows) else np.zeros(0, np.int64)
    settings = _setting_table(rows, keys, codes, instrument_codes, run_codes)
    return model.Aggregates(
        overview=overview(data, selection),
        settings=settings,
        instruments=instruments,
        by_instrument=_cells(rows, instrument_codes, codes, len(keys)),
        runs=[str(r) for r in selection.runs],
        by_run=_cells(rows, run_codes, codes, len(keys)),
        fresh=None if selection.trades.empty else _fresh(rows, trades, keys, cost),
        window_end=None if selection.trades.empty else _window_end(trades, keys, cost),
        failures=failure_groups(selection.failures),
        trades=trade_facts(trades),
    )


def _settings(rows: pd.DataFrame) -> tuple[pd.DataFrame, np.ndarray]:
    """The settings of `rows` in key order, and each row's setting number."""
    if rows.empty:
        return pd.DataFrame({k: pd.Series(dtype=object if k != "threshold" else float)
                             for k in model.SETTING}), np.zeros(0, np.int64)
    grouper = rows.groupby(model.SETTING, observed=True, sort=False)
    found = grouper.size().index.to_frame(index=False)
    keys = pd.DataFrame({"strategy": found["strategy"].astype(str).to_numpy(object),
                         "interval": found["interval"].astype(str).to_numpy(object),
                         "threshold": found["threshold"].to_numpy(np.float64)})
    order = model.key_order(keys)
    position = np.empty(len(order), dtype=np.int64)
    position[order] = np.arange(len(order))
    return keys.iloc[order].reset_index(drop=True), position[grouper.ngroup().to_numpy()]


def _counts(codes: np.ndarray, weights: np.ndarray | None, groups: int) -> np.ndarray:
    return np.bincount(codes, weights=weights, minlength=groups).astype(np.int64)


def _setting_table(rows: pd.DataFrame, keys: pd.DataFrame, codes: np.ndarray,
                   instrument_codes: np.ndarray, run_codes: np.ndarray) -> pd.DataFrame:
    n = len(keys)
    table = keys.copy()
    table["rows"] = _counts(codes, None, n)
    for name in _COUNTED:
        table[name] = _counts(codes, rows[name].to_numpy(), n)
    roi = rows["realized_roi_pct"].to_numpy()
    table["positive"] = _counts(codes, (roi > 0).astype(np.float64), n)
    table["traded"] = _counts(codes, (rows["trades"].to_numpy() > 0).astype(np.float64), n)
    table["candles"] = _counts(codes, rows["candles"].to_numpy(), n)
    table["roi_sum"] = model.exact_sums(codes, roi, n)
    table["dd_sum"] = model.exact_sums(codes, rows["max_drawdown_pct"].to_numpy(), n)
    table["median"] = (pd.Series(roi).groupby(codes).median().reindex(range(n)).to_numpy()
                       if n else np.zeros(0))
    table["same"] = _same_as_previous(rows, keys, codes, instrument_codes, run_codes)
    return table[model.SETTING_COLUMNS]


def _same_as_previous(rows: pd.DataFrame, keys: pd.DataFrame, codes: np.ndarray,
                      instrument_codes: np.ndarray, run_codes: np.ndarray) -> np.ndarray:
    """Per setting: whether its rows (ROI and trades on every instrument and
    run) are identical to those of the setting before it, when that is the
    next lower threshold of its strategy and bar size. Low thresholds often
    accept the same entries."""
    same = np.zeros(len(keys), dtype=bool)
    if len(keys) < 2:
        return same
    units = instrument_codes.astype(np.int64) * (int(run_codes.max()) + 1) + run_codes
    units = np.unique(units, return_inverse=True)[1]
    shape = (int(units.max()) + 1, len(keys))
    roi = np.full(shape, np.nan)
    trades = np.full(shape, -1)
    roi[units, codes] = rows["realized_roi_pct"].to_numpy()
    trades[units, codes] = rows["trades"].to_numpy()
    pair = ((keys["strategy"].to_numpy()[1:] == keys["strategy"].to_numpy()[:-1])
            & (keys["interval"].to_numpy()[1:] == keys["interval"].to_numpy()[:-1]))
    equal_roi = ((roi[:, 1:] == roi[:, :-1]) | (np.isnan(roi[:, 1:]) & np.isnan(roi[:, :-1]))).all(0)
    same[1:] = pair & equal_roi & (trades[:, 1:] == trades[:, :-1]).all(0)
    return same


def _cells(rows: pd.DataFrame, unit_codes: np.ndarray, codes: np.ndarray, settings: int) -> pd.DataFrame:
    """model.CELL_COLUMNS: the rows' sums per unit and setting."""
    flat = np.asarray(unit_codes, dtype=np.int64) * max(settings, 1) + codes
    cells, cell_codes = np.unique(flat, return_inverse=True)
    n = len(cells)
    table = pd.DataFrame({"unit": cells // max(settings, 1), "setting": cells % max(settings, 1),
                          "rows": _counts(cell_codes, None, n)})
    for name in _COUNTED:
        table[name] = _counts(cell_codes, rows[name].to_numpy(), n)
    table["roi_sum"] = model.exact_sums(cell_codes, rows["realized_roi_pct"].to_numpy(), n)
    table["dd_sum"] = model.exact_sums(cell_codes, rows["max_drawdown_pct"].to_numpy(), n)
    return table[model.CELL_COLUMNS]


def _setting_of(trades: pd.DataFrame, keys: pd.DataFrame) -> np.ndarray:
    """Each trade's setting number in `keys`; -1 for a setting without rows."""
    number = {(s, i, t): k for k, (s, i, t) in enumerate(keys.itertuples(index=False))}
    triples = zip(trades["strategy"].astype(str), trades["interval"].astype(str),
                  trades["threshold"].to_numpy(np.float64))
    return np.array([number.get((s, i, t), -1) for s, i, t in triples], dtype=np.int64)


def _window_end(trades: pd.DataFrame, keys: pd.DataFrame, cost: float) -> pd.DataFrame:
    """model.WINDOW_END_COLUMNS: per setting of `keys`, the trades closed at
    the end of the window and the sum of their ROI net of `cost`."""
    setting = _setting_of(trades, keys)
    mine = costs.window_end(trades) & (setting >= 0)
    net = costs.net_trades(trades, cost).to_numpy()[mine]
    return pd.DataFrame({"trades": _counts(setting[mine], None, len(keys)),
                         "roi_sum": model.exact_sums(setting[mine], net, len(keys))})


def _fresh(rows: pd.DataFrame, trades: pd.DataFrame, keys: pd.DataFrame, cost: float) -> pd.DataFrame:
    """model.FRESH_COLUMNS: per run and setting of `keys`, the trades new in
    the run, net of `cost`, and the new bars of its rows."""
    categories = rows["run"].cat.categories if len(rows) else pd.Index([])
    count, settings = len(categories), max(len(keys), 1)
    never = np.iinfo(np.int64).min
    # The newest data each run had: its latest stamp, in milliseconds.
    latest: list[int | None] = [None] * count
    for stamp, label in rows[["run_at", "run"]].astype(object).drop_duplicates().itertuples(index=False):
        instant = records.run_instant(stamp)
        assert instant is not None  # the reader refuses other stamps
        ms = int(instant.timestamp() * 1000)
        at = categories.get_loc(label)
        latest[at] = ms if latest[at] is None else max(latest[at], ms)
    cutoff = np.array([never] + [never if t is None else t for t in latest[:-1]], dtype=np.int64)
    setting = _setting_of(trades, keys)
    run = pd.Categorical(trades["run"].astype(object), categories).codes.astype(np.int64)
    known = (run >= 0) & (setting >= 0)
    fresh = known & (trades["entry_time"].to_numpy() >= cutoff[np.maximum(run, 0)])
    net = costs.net_trades(trades, cost).to_numpy()[fresh]
    trade_cells = run[fresh] * settings + setting[fresh]
    has_new = np.bincount(run[fresh], minlength=count) > 0

    row_setting = _setting_of(rows, keys)
    row_run = rows["run"].cat.codes.to_numpy().astype(np.int64) if len(rows) else np.zeros(0, np.int64)
    minutes = rows["interval"].astype(str).map(records.bar_minutes).to_numpy(np.int64)
    window = rows["candles"].to_numpy(np.int64) * minutes * 60000
    bar_ms = model.fresh_bar_ms(window, row_run, latest, has_new)
    row_cells = row_run * settings + row_setting

    cells = np.unique(np.concatenate([trade_cells, row_cells]))
    trade_codes = np.searchsorted(cells, trade_cells)
    row_codes = np.searchsorted(cells, row_cells)
    order = np.argsort(trade_codes, kind="stable")
    bounds = np.searchsorted(trade_codes[order], np.arange(len(cells) + 1))
    ordered = net[order]
    squares = [model.square_sum(ordered[bounds[i]:bounds[i + 1]]) for i in range(len(cells))]
    summed = np.zeros(len(cells), dtype=np.int64)
    np.add.at(summed, row_codes, bar_ms)
    return pd.DataFrame({"unit": cells // settings, "setting": cells % settings,
                         "roi_sum": model.exact_sums(trade_codes, net, len(cells)),
                         "trades": _counts(trade_codes, None, len(cells)),
                         "sq_sum": np.array(squares, dtype=np.float64),
                         "bar_ms": summed})[model.FRESH_COLUMNS]


def overview(data: reading.Records, selection: runs.Selection) -> model.Overview:
    """The counts of the report's opening paragraph."""
    rows, failures = selection.rows, selection.failures
    lines = pd.concat([rows[["run_at", "host", "source", "inst_id"]],
                       failures[["run_at", "host", "source", "inst_id"]]]).astype(object)
    return model.Overview(
        runs=list(selection.runs),
        all_runs=list(selection.all_runs),
        hosts=lines["host"].nunique(),
        shards=len(lines[["run_at", "host", "source"]].drop_duplicates()),
        instruments=lines["inst_id"].nunique(),
        combinations=len(rows[model.SETTING].drop_duplicates()) if len(rows) else 0,
        rows=len(rows),
        duplicates=selection.duplicates,
        repeats=list(selection.repeats),
        failed=len(failures),
        failed_instruments=failures["inst_id"].nunique(),
        trades=len(selection.trades),
        files=len(data.files),
        empty_files=list(data.empty_files),
    )


def failure_groups(failures: pd.DataFrame, examples: int = 3) -> list[model.FailureGroup]:
    """Failed downloads grouped by error text, most frequent first: how
    many, how many instruments, which bar sizes, and a few examples
    ("INSTRUMENT BAR at RUN_STAMP")."""
    if failures.empty:
        return []
    texts = failures["error"].astype(object).where(failures["error"].notna(), model.NO_TEXT)
    groups = []
    for text, part in failures.groupby(texts, sort=False):
        intervals = sorted(part["interval"].astype(str).unique(), key=records.bar_order)
        shown = [f"{i} {b} at {r}" for i, b, r in
                 zip(part["inst_id"][:examples], part["interval"][:examples], part["run_at"][:examples])]
        groups.append(model.FailureGroup(str(text), len(part), part["inst_id"].nunique(), intervals, shown))
    groups.sort(key=lambda g: (-g.count, g.text))
    return groups


def trade_facts(trades: pd.DataFrame) -> model.TradeFacts | None:
    """Binned distributions of `trades`, or None when there is none."""
    if trades.empty:
        return None
    exits = pd.crosstab(trades["interval"], trades["exit_reason"].astype(str))
    exits = exits.reindex(columns=[r for r in records.EXIT_REASONS if r in exits.columns])
    exits.index = exits.index.astype(str)

    roi = trades["realized_roi_pct"].to_numpy()
    edges = _edges(roi, width=1.0)
    strategies = trades["strategy"].astype(str)
    roi_counts, hold_counts = {}, {}
    # Bars of 1 minute and of 2 hours are not comparable; hours are.
    minutes = trades["interval"].astype(str).map(records.bar_minutes).astype(float).to_numpy()
    hours = trades["hold_bars"].to_numpy() * minutes / 60
    hold_edges = _edges(hours, bins=40)
    for strategy in sorted(strategies.unique()):
        mine = (strategies == strategy).to_numpy()
        roi_counts[strategy] = np.histogram(np.clip(roi[mine], edges[0], edges[-1]), edges)[0].tolist()
        hold_counts[strategy] = np.histogram(np.clip(hours[mine], hold_edges[0], hold_edges[-1]),
                                             hold_edges)[0].tolist()

    mfe = trades["mfe_roi_pct"].to_numpy()
    mae = trades["mae_roi_pct"].to_numpy()
    mfe_edges = _edges(mfe, bins=40)
    mae_edges = _edges(mae, bins=40)
    counts, _, _ = np.histogram2d(np.clip(mae, mae_edges[0], mae_edges[-1]),
                                  np.clip(mfe, mfe_edges[0], mfe_edges[-1]),
                                  bins=[mae_edges, mfe_edges])
    return model.TradeFacts(len(trades), exits, edges.tolist(), roi_counts, hold_edges.tolist(),
                            hold_counts, mfe_edges.tolist(), mae_edges.tolist(),
                            counts.astype(int).tolist())


def _edges(values: np.ndarray, width: float | None = None, bins: int | None = None) -> np.ndarray:
    """Histogram edges over the bulk of `values` (0.5th to 99.5th
    percentile); values beyond are counted in the outer bins."""
    low, high = np.percentile(values, [0.5, 99.5])
    return model.edges_between(float(low), float(high), width=width, bins=bins)
