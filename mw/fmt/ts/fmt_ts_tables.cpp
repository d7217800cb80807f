// Operation tables of the transport-stream and AVCHD formats that have only
// their initialiser so far.
#include "mw/fmt/ts/fmt_ts.h"

FMT_INIT_ONLY_TABLE(fmt_tsedit_ops, "tsedit")
