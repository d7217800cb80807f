#include "mw/bufio/bufio.h"
namespace { int bio_init() { return 0; } }
const mw_stream_ops_t str_bio_ops = {bio_init};
