// Public playlist calls: the set-up of the text or AVCHD playlist, and the
// playlist commands of the application.
#include "mw/cmd/mw_cmd_plist.h"
#include "mw/plist/plist_avchd.h"
#include "mw/plist/plist_close.h"
#include "mw/plist/tplist.h"
#include "mw/vxp/vxp.h"


namespace {

constexpr uint16_t AVCHD_FOLDER[] = {'P', 'R', 'I', 'V', 'A',  'T', 'E', '\\', 'A', 'V', 'C', 'H', 'D', '\\',
                                     'B', 'D', 'M', 'V', '\\', 'P', 'L', 'A',  'Y', 'L', 'I', 'S', 'T', 0};
constexpr uint16_t AVCHD_EXT[] = {'M', 'P', 'L', 0};

}  // namespace

int VXP_plist_init(int32_t kind, const uint16_t *folder, const uint16_t *name, const uint16_t *ext,
                   int32_t mode)
{
  mw_plist_config_t cfg;
  const mw_ops6_t *table;
  switch (kind) {
  case VXP_PLIST_TEXT:
    table = &mw_plist_text_ops;
    cfg = {folder, name, ext, mode};
    break;
  case VXP_PLIST_AVCHD:
    table = &mw_plist_avchd_ops;
    cfg = {AVCHD_FOLDER, nullptr, AVCHD_EXT, mode};
    break;
  default: return 0;
  }
  // The first registration stays: the other kind's configuration is not
  // handed to it.
  if (mw_plist_register(table) < 0 && mw_ctx.playlist != table)
    return -1;
  return mw_plist_config(&cfg);
}

int VXP_plist_cmd(mw_cmd_t cmd, int32_t a1, int32_t a2)
{
  if (cmd < MW_PLIST_CMD_FIRST || cmd > MW_PLIST_CMD_LAST)
    return -1;
  return mw_plist_cmd(cmd, a1, a2);
}

int VXP_plist_close_all(const uint16_t *plist, int32_t mark, int32_t cc, const struct ctx_format *ctx,
                        int32_t thumb)
{
  return plist_close_all(plist, mark, cc, ctx, thumb);
}
