// Webcam's start and stop in the application layer: the video light goes
// off as it starts, and without a storage drive present the current
// storage is none once it stops (and the "No card" dialog goes up).
#include "app_fixture.h"

#include "app/app_device.h"

using namespace apptest;

namespace {

TEST(WebcamStartStop, TheLightGoesOffAndWithoutADriveTheStorageIsNoneAfterTheStop)
{
  run([] {
    afw_init();
    app_light_enable(1);
    ASSERT_EQ(app_light_is_enabled(), 1);
    sys_status.storage = APP_STORAGE_D;
    afw_switch_to(AFW_APP(APP_WEBCAM));
    EXPECT_EQ(afw_ctx.current, AFW_APP(APP_WEBCAM));
    EXPECT_EQ(app_light_is_enabled(), 0);
    const size_t from = ring().size();
    afw_switch_to(AFW_APP(APP_IDLE));
    EXPECT_NE(ring().find("webcam_app.on_stop", from), std::string::npos);
    EXPECT_EQ(sys_status.storage, APP_STORAGE_NONE);
  });
}

}  // namespace
