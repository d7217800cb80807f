// The preview copy of the movie mux: when the video encoder has paused
// (and after the record request of a pre-record), the DSP's preview
// picture goes into the recorder's preview buffer with its pitch.
#include <string.h>

#include "comsvc/print/printk.h"
#include "iav/iav_state.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw_sys.h"
#include "mw/rec/movie_mux_int.h"

int mmgr_preview_copy_pic(rec_av_ctx_t *rec, const iav_yuv_pic_info_t *pic)
{
  if (rec == nullptr || rec->preview_buf == nullptr || pic->uv_addr <= pic->y_addr)
    return -1;
  // Luma and chroma of 4:2:0 lie back to back: twice the luma plane.
  uint64_t bytes = uint64_t(pic->uv_addr - pic->y_addr) * 2;
  if (bytes > rec->preview_size) {
    printk("MMGR: preview picture of %u bytes does not fit the buffer of %u; skipped", unsigned(bytes),
           unsigned(rec->preview_size));
    return -1;
  }
  memcpy(rec->preview_buf, reinterpret_cast<const void *>(uintptr_t(pic->y_addr)), size_t(bytes));
  rec->preview_pitch = pic->pitch;
  return 0;
}

void mmgr_preview_copy(mmgr_movie_ctx_t *m)
{
  if (m->rec == nullptr || !m->rec->preview_capture)
    return;
  iav_yuv_pic_info_t pic{};
  iav_get_preview_pic_info(&pic);
  // The picture is complete at the next VDSP event.
  (void)VXP_system_cmd(MW_SYS_VDSP_WAIT_FLAG3, 1, 100);
  (void)mmgr_preview_copy_pic(m->rec, &pic);
}
