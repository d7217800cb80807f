// The uncompressed webcam frame: the preview picture the DSP keeps in memory
// (luma plane, then one line of interleaved CbCr per luma line), taken at
// the committed size by nearest sampling and packed as YUY2.
#include "comsvc/mmu/cache.h"
#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/usbstream/usbstream_priv.h"

namespace {

constexpr uint32_t NO_PICTURE = 0xdeadbeefu;

}  // namespace

int usbstream_pack_yuy2(uint8_t *dst, uint32_t w, uint32_t h)
{
  iav_yuv_pic_info_t pic{};
  iav_get_preview_pic_info(&pic);
  if (!dst || w < 2 || !h || pic.y_addr == 0 || pic.y_addr == NO_PICTURE || pic.pitch < 2 ||
      pic.uv_addr <= pic.y_addr) {
    printk("[Warning] pccam_stream(): no preview picture for the uncompressed frame.");
    return -1;
  }
  // The picture's lines: its luma plane ends where its chroma begins; its
  // width is the pitch (the DSP pads lines to 32 bytes).
  const uint32_t sw = pic.pitch & ~1u, sh = (pic.uv_addr - pic.y_addr) / pic.pitch;
  if (!sh) {
    printk("[Warning] pccam_stream(): preview picture without lines.");
    return -1;
  }
  const uint8_t *luma = reinterpret_cast<const uint8_t *>(uintptr_t(pic.y_addr));
  const uint8_t *chroma = reinterpret_cast<const uint8_t *>(uintptr_t(pic.uv_addr));
  inv_d_cache_region(const_cast<uint8_t *>(luma), pic.pitch * sh * 2);
  for (uint32_t y = 0; y < h; y++) {
    const uint32_t sy = y * sh / h;
    const uint8_t *ly = luma + sy * pic.pitch, *lc = chroma + sy * pic.pitch;
    for (uint32_t x = 0; x + 1 < w; x += 2) {
      const uint32_t s0 = x * sw / w, s1 = (x + 1) * sw / w, sc = s0 & ~1u;
      dst[0] = ly[s0];
      dst[1] = lc[sc];
      dst[2] = ly[s1];
      dst[3] = lc[sc + 1];
      dst += 4;
    }
  }
  return 0;
}
