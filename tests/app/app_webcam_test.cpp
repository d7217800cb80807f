// Webcam's way out: without a storage drive present the current storage is
// none once it stops (and the "No card" dialog goes up).
#include "app_fixture.h"

using namespace apptest;

namespace {

TEST(WebcamLeave, WithoutADriveTheStorageIsNoneAfterTheStop)
{
  run([] {
    afw_init();
    sys_status.storage = APP_STORAGE_D;
    afw_switch_to(AFW_APP(APP_WEBCAM));
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_WEBCAM));
    const size_t from = ring().size();
    afw_switch_to(AFW_APP(APP_IDLE));
    EXPECT_NE(ring().find("webcam_app.on_stop", from), std::string::npos);
    EXPECT_EQ(sys_status.storage, APP_STORAGE_NONE);
  });
}

}  // namespace
