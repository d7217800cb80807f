// Operation tables of the sound formats. Each has its initialiser so far.
#include "mw/fmt/audio/fmt_audio.h"

FMT_INIT_ONLY_TABLE(fmt_wavmux_ops, "Wavmux")
FMT_INIT_ONLY_TABLE(fmt_ac3demux_ops, "ac3demux fmt")
FMT_INIT_ONLY_TABLE(fmt_aacdemux_ops, "aacdemux fmt")
FMT_INIT_ONLY_TABLE(fmt_mp3demux_ops, "mp3demux fmt")
FMT_INIT_ONLY_TABLE(fmt_wavdemux_ops, "wavdemux fmt")
