// General format functions: file types by extension, time conversions,
// frame classes and handle allocation. Media information and the cache
// come with the demuxers.
#include "comsvc/print/printk.h"
#include "iav/obj/iavobj.h"
#include "mw/fmt/fmt.h"
#include "mw/fmt/fmt_handle.h"
#include "mw/fmt/fmt_mux.h"

namespace {

template <typename T>
T *ptr(int32_t v)
{
  return reinterpret_cast<T *>(uintptr_t(uint32_t(v)));
}

// {context, n, pointer to a 64-bit result}
struct tick_req {
  const ctx_format_t *ctx;
  uint32_t n;
  uint64_t *out;
};

}  // namespace

int mw_format_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  switch (cmd) {
  case 0xb3000100u:
    return fmt_get_media_type_by_ext(ptr<const uint16_t>(p2));
  case 0xb3000103u:
    return 0;
  case 0xb3000108u: {
    auto ctx = ptr<const ctx_format_t>(p2);
    if (ctx == nullptr || ctx->time_scale == 0)
      return -1;
    return int32_t(90000.0 * ctx->frame_tick / ctx->time_scale);
  }
  case 0xb3000109u:
  case 0xb300010au: {
    auto r = ptr<tick_req>(p2);
    if (r == nullptr || r->ctx == nullptr || r->out == nullptr)
      return -1;
    *r->out = cmd == 0xb3000109u ? fmt_video_frames_to_ticks(r->ctx, r->n)
                                 : uint64_t(fmt_audio_frames_to_ticks(r->ctx, r->n));
    return 0;
  }
  case 0xb300010cu:
    return p2 ? fmt_check_frame_end(ptr<const bits_info_t>(p2)) : -1;
  case 0xb300010eu:
    return -1;
  case 0xb300010fu:
    return int32_t(reinterpret_cast<intptr_t>(fmt_alloc_format_context()));
  case 0xb3000110u:
    return fmt_release_format_context(ptr<fmt_handle_t>(p2 ? p2 : p1));
  case 0xb3000115u:
    return fmt_get_media_class_by_ext(ptr<const uint16_t>(p2));
  default:
    break;
  }
  printk("mw_format_func(): Unknown cmd 0x%x", unsigned(cmd));
  return -1;
}
