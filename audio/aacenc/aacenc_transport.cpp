// Transport writers: raw, ADIF, ADTS, LATM and LOAS around raw data blocks.
#include "aacenc_transport.h"

#include <cstring>

namespace {

// Wraps finished raw data blocks in the chosen transport, writing through the bounded header
// writer. An init call clears the state, checks and copies the configuration and selects the
// format; then each frame goes through aacenc_tp_begin_frame and aacenc_tp_end_frame in that
// order. The state carries the frame count, which decides whether the ADIF header is due, and the
// LATM countdown, which decides when the stream configuration is repeated. The position of a rate
// in this table is its sampling-frequency index in the headers.
const int32_t sf_rates[12] = {96000, 88200, 64000, 48000, 44100, 32000,
                              24000, 22050, 16000, 12000, 11025, 8000};
// Lower bounds that go with sf_rates; a rate belongs to the first entry it exceeds. The final 0
// catches any remaining positive rate.
const int32_t sf_thresholds[12] = {92017, 75132, 55426, 46009, 37566, 27713,
                                   23004, 18783, 13856, 11502, 9391,  0};

// In bits: 8191 bytes, the largest value of the 13-bit ADTS frame length.
constexpr int32_t MAX_PAYLOAD = 65528;
constexpr int32_t LATM_MAX_PAYLOAD = 0x3000;  // bits

// Unlike aacenc_sf_index this accepts only the listed rates, because a header index must name the
// real rate.
int32_t exact_index(int32_t rate)
{
  for (int i = 0; i < 12; i++)
    if (sf_rates[i] == rate)
      return i;
  return -1;
}

// AudioSpecificConfig of a plain AAC object.
int write_asc(const aacenc_tp_config_t *c, aacenc_hdr_writer_t *w)
{
  // Checked before the first write, so a refused configuration leaves the writer untouched.
  if (c->object_type < 1 || c->object_type >= 32 || c->channels < 1 || c->channels >= 16 ||
      c->sample_rate <= 0 || c->sample_rate >= (1 << 24))
    return 1;
  aacenc_hdr_write(w, 5, static_cast<uint32_t>(c->object_type));
  int32_t idx = exact_index(c->sample_rate);
  if (idx < 0) {
    // Index 15 is the escape that announces an explicit 24-bit rate.
    aacenc_hdr_write(w, 4, 15);
    aacenc_hdr_write(w, 24, static_cast<uint32_t>(c->sample_rate));
  } else {
    aacenc_hdr_write(w, 4, static_cast<uint32_t>(idx));
  }
  aacenc_hdr_write(w, 4, static_cast<uint32_t>(c->channels));
  aacenc_hdr_write(w, 1, c->frame_length == 960 ? 1 : 0);  // frameLengthFlag
  aacenc_hdr_write(w, 1, 0);                               // dependsOnCoreCoder
  aacenc_hdr_write(w, 1, 0);                               // extensionFlag
  return 0;
}

// Must agree with write_asc: 5 + 4 + 4 + 3 bits, plus 24 for an explicit rate.
int32_t asc_bits(const aacenc_tp_config_t *c) { return exact_index(c->sample_rate) < 0 ? 40 : 16; }

void write_payload(const uint8_t *p, int32_t bits, aacenc_hdr_writer_t *w)
{
  for (int32_t i = 0; i < bits / 8; i++)
    aacenc_hdr_write(w, 8, p[i]);
}

// Returns 2 before writing anything when the rate has no index or the layout is not mono or
// stereo, since this header has no escape for other rates.
int write_adif_header(const aacenc_tp_t *tp, aacenc_hdr_writer_t *w)
{
  const aacenc_tp_config_t *c = &tp->cfg;
  int32_t idx = exact_index(c->sample_rate);
  if (idx < 0 || c->channels < 1 || c->channels > 2)
    return 2;
  aacenc_hdr_write(w, 16, 0x4144);  // "AD"
  aacenc_hdr_write(w, 16, 0x4946);  // "IF"
  aacenc_hdr_write(w, 1, 0);        // copyright_id_present
  aacenc_hdr_write(w, 1, 0);        // original_copy
  aacenc_hdr_write(w, 1, 0);        // home
  aacenc_hdr_write(w, 1, 0);        // bitstream_type: constant rate
  aacenc_hdr_write(w, 23, static_cast<uint32_t>(c->bit_rate));
  // The field holds the count minus one.
  aacenc_hdr_write(w, 4, 0);  // one program config element
  aacenc_hdr_write(w, 20, static_cast<uint32_t>(tp->buffer_fullness));
  // Program config element: one front element, a pair for stereo.
  aacenc_hdr_write(w, 4, 0);                                          // element_instance_tag
  // Stored as object type minus one, so AAC-LC (2) goes out as 1.
  aacenc_hdr_write(w, 2, static_cast<uint32_t>(c->object_type - 1));  // profile
  aacenc_hdr_write(w, 4, static_cast<uint32_t>(idx));
  aacenc_hdr_write(w, 4, 1);                         // front channel elements
  aacenc_hdr_write(w, 4, 0);                         // side
  aacenc_hdr_write(w, 4, 0);                         // back
  aacenc_hdr_write(w, 2, 0);                         // LFE
  aacenc_hdr_write(w, 3, 0);                         // associated data
  aacenc_hdr_write(w, 4, 0);                         // valid coupling channels
  aacenc_hdr_write(w, 1, 0);                         // mono mixdown
  aacenc_hdr_write(w, 1, 0);                         // stereo mixdown
  aacenc_hdr_write(w, 1, 0);                         // matrix mixdown
  aacenc_hdr_write(w, 1, c->channels == 2 ? 1 : 0);  // front element is a pair
  aacenc_hdr_write(w, 4, 0);                         // its tag
  // The comment length has to start on a byte boundary.
  aacenc_hdr_align_zero(w);
  aacenc_hdr_write(w, 8, 0);  // no comment
  return 0;
}

// The fields here take 28 bits besides the AudioSpecificConfig. aacenc_tp_end_frame counts on that
// number for the LOAS length, so a new field must be added there too.
void write_stream_mux_config(const aacenc_tp_t *tp, aacenc_hdr_writer_t *w)
{
  aacenc_hdr_write(w, 1, 0);  // audioMuxVersion
  aacenc_hdr_write(w, 1, 1);  // allStreamsSameTimeFraming
  aacenc_hdr_write(w, 6, 0);  // one sub-frame
  aacenc_hdr_write(w, 4, 0);  // one program
  aacenc_hdr_write(w, 3, 0);  // one layer
  write_asc(&tp->cfg, w);
  aacenc_hdr_write(w, 3, 0);     // frameLengthType: variable, byte lengths
  aacenc_hdr_write(w, 8, 0xff);  // latmBufferFullness
  aacenc_hdr_write(w, 1, 0);     // otherDataPresent
  aacenc_hdr_write(w, 1, 0);     // crcCheckPresent
}

}  // namespace

int aacenc_get_version(aacenc_version_t *out)
{
  if (!out)
    return 1;
  out->major = 1;
  out->minor = 2;
  out->revision = 0;
  // Copies 12 bytes, the 11 characters and the terminating zero, which fill date exactly.
  memcpy(out->date, "Jan  8 2010", 12);
  return 0;
}

// The comparison is strict: 47000 exceeds 46009 and gives index 3 (48000), while 46009 itself
// gives 4. Zero and negative rates fall through to 15.
int32_t aacenc_sf_index(int32_t rate)
{
  for (int i = 0; i < 12; i++)
    if (rate > sf_thresholds[i])
      return i;
  return 15;
}

int32_t aacenc_sf_rate(int32_t index) { return index >= 0 && index < 12 ? sf_rates[index] : -1; }

void aacenc_tp_init_raw(aacenc_tp_t *tp)
{
  memset(tp, 0, sizeof(*tp));
  tp->format = AACENC_TP_RAW;
  tp->buffer_fullness = 0x664;
}

namespace {

// Resets tp first, so after a refused configuration it is left in the raw format. The
// configuration is copied, and a frame length of 0 becomes 1024 in the copy only.
int init_common(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg, int32_t format)
{
  aacenc_tp_init_raw(tp);
  if (!cfg || cfg->channels < 1 || cfg->channels > 2 || cfg->sample_rate <= 0)
    return 1;
  tp->format = format;
  tp->cfg = *cfg;
  if (tp->cfg.frame_length == 0)
    tp->cfg.frame_length = 1024;
  return 0;
}

}  // namespace

int aacenc_tp_init_adif(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg)
{
  if (init_common(tp, cfg, AACENC_TP_ADIF))
    return 1;
  return exact_index(cfg->sample_rate) < 0 ? 1 : 0;
}

int aacenc_tp_init_adts(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg)
{
  if (init_common(tp, cfg, AACENC_TP_ADTS))
    return 1;
  // Seven bytes, the ADTS header without a CRC.
  tp->header_bits = 56;
  // The profile field has two bits and holds the type minus one, hence types 1 to 4 only.
  return exact_index(cfg->sample_rate) < 0 || cfg->object_type < 1 || cfg->object_type > 4 ? 1 : 0;
}

int aacenc_tp_init_latm(aacenc_tp_t *tp, const aacenc_tp_config_t *cfg, int loas)
{
  if (init_common(tp, cfg, loas ? AACENC_TP_LOAS : AACENC_TP_LATM))
    return 1;
  // Converts the interval to whole frames: 500 ms at 48000 Hz with 1024 samples gives 23. The
  // frame length comes from tp->cfg because the caller's value may still be 0. Short intervals
  // round up to 1, which repeats the configuration in every frame.
  int64_t period = static_cast<int64_t>(cfg->mux_interval_ms) * cfg->sample_rate /
                   (static_cast<int64_t>(tp->cfg.frame_length) * 1000);
  tp->mux_period = period < 1 ? 1 : static_cast<int32_t>(period);
  tp->mux_countdown = 0;  // the first frame carries the configuration
  return 0;
}

// Has to run before aacenc_tp_end_frame, which advances frame_count; until a frame has succeeded
// the ADIF header is written again.
int aacenc_tp_begin_frame(aacenc_tp_t *tp, aacenc_hdr_writer_t *w)
{
  if (tp->format == AACENC_TP_ADIF && tp->frame_count == 0)
    return write_adif_header(tp, w);
  return 0;
}

int aacenc_tp_end_frame(aacenc_tp_t *tp, const uint8_t *payload, int32_t payload_bits, aacenc_hdr_writer_t *w)
{
  if (payload_bits < 0 || payload_bits % 8 || payload_bits > aacenc_tp_max_payload(tp))
    return 2;
  const aacenc_tp_config_t *c = &tp->cfg;
  switch (tp->format) {
  case AACENC_TP_RAW:
  case AACENC_TP_ADIF: write_payload(payload, payload_bits, w); break;
  case AACENC_TP_ADTS: {
    // The ADTS length covers the header as well as the payload.
    int32_t length = (tp->header_bits + payload_bits) / 8;
    aacenc_hdr_write(w, 12, 0xfff);
    aacenc_hdr_write(w, 1, 1);  // MPEG-2
    aacenc_hdr_write(w, 2, 0);  // layer
    aacenc_hdr_write(w, 1, 1);  // no CRC
    aacenc_hdr_write(w, 2, static_cast<uint32_t>(c->object_type - 1));
    aacenc_hdr_write(w, 4, static_cast<uint32_t>(exact_index(c->sample_rate)));
    aacenc_hdr_write(w, 1, 0);  // private
    aacenc_hdr_write(w, 3, static_cast<uint32_t>(c->channels));
    aacenc_hdr_write(w, 1, 0);  // original/copy
    aacenc_hdr_write(w, 1, 0);  // home
    aacenc_hdr_write(w, 2, 0);  // copyright bits
    aacenc_hdr_write(w, 13, static_cast<uint32_t>(length));
    aacenc_hdr_write(w, 11, static_cast<uint32_t>(tp->buffer_fullness) & 0x7ff);
    aacenc_hdr_write(w, 2, 0);  // one raw data block
    write_payload(payload, payload_bits, w);
    break;
  }
  case AACENC_TP_LATM:
  case AACENC_TP_LOAS: {
    bool config = tp->mux_countdown == 0;
    int32_t bytes = payload_bits / 8;
    // The LOAS length precedes the data, so the size is worked out in advance. A 600-byte payload
    // needs 600 / 255 + 1 = 3 length bytes; with configuration at a listed rate that makes 1 + 28
    // + 16 + 24 + 4800 = 4869 bits, or 609 bytes.
    int32_t bits = 1 + (config ? 28 + asc_bits(c) : 0) + 8 * (bytes / 255 + 1) + payload_bits;
    int32_t len = (bits + 7) / 8;  // the AudioMuxElement in bytes
    if (tp->format == AACENC_TP_LOAS) {
      if (len >= (1 << 13))
        return 2;
      aacenc_hdr_write(w, 11, 0x2b7);
      aacenc_hdr_write(w, 13, static_cast<uint32_t>(len));
    }
    aacenc_hdr_write(w, 1, config ? 0 : 1);  // useSameStreamMux
    if (config)
      write_stream_mux_config(tp, w);
    // The length is a run of 255s ended by a smaller byte: 600 becomes 255, 255, 90, and exactly
    // 255 becomes 255, 0.
    for (int32_t left = bytes;; left -= 255) {
      aacenc_hdr_write(w, 8, static_cast<uint32_t>(left >= 255 ? 255 : left));
      if (left < 255)
        break;
    }
    write_payload(payload, payload_bits, w);
    // With a period of 3 the countdown runs 2, 1, 0, so every third frame carries the
    // configuration.
    tp->mux_countdown = config ? tp->mux_period - 1 : tp->mux_countdown - 1;
    break;
  }
  default: return 2;
  }
  // LATM data starts off a byte boundary; this padding matches the rounding up in len.
  aacenc_hdr_align_zero(w);
  if (w->overflow)
    return 2;
  tp->frame_count++;
  return 0;
}

int32_t aacenc_tp_header_bits(const aacenc_tp_t *tp) { return tp->header_bits; }

// Limits are in bits; ADTS gives up its 56 header bits, leaving 65472.
int32_t aacenc_tp_max_payload(const aacenc_tp_t *tp)
{
  if (tp->format == AACENC_TP_ADTS)
    return MAX_PAYLOAD - tp->header_bits;
  if (tp->format == AACENC_TP_LATM || tp->format == AACENC_TP_LOAS)
    return LATM_MAX_PAYLOAD;
  return MAX_PAYLOAD;
}
