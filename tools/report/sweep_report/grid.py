"""The grid every run of the sweep tests, as the report knows it: the
strategies, the bar sizes (shortest first) and the thresholds, and the
candles of one download. The program's own table is
src/tolvarent/sweep/sweep_tables.h; a test holds this one to it, and the
reply cap to src/tolvarent/exchange/http_client.h."""

STRATEGIES = ("strategy1_baseline", "strategy2_baseline")
INTERVALS = ("1m", "3m", "5m", "15m", "30m", "1h", "2h")
THRESHOLDS = (0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.4, 0.5)
CANDLES = 300
# Fewer candles than this make a failed download (src/tolvarent/exchange/candles.cc).
MIN_CANDLES = 80
# The program asks for CANDLES but keeps every valid row the exchange sends,
# up to what its largest reply (REPLY_BYTES) holds: rows of at least
# ["1","1","1","1","1","1"] and a comma, 26 bytes.
REPLY_BYTES = 32 << 20
MAX_CANDLES = REPLY_BYTES // 26
