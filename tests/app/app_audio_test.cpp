// The audio services on the codec's model: the volume's attenuation on
// both DAC channels (clamped to 0..10, 0 silent), the microphone's gain
// switch and a value it ignores.
#include "app/app_device.h"
#include "app_fixture.h"
#include "chip/aic31.h"
#include "comsvc/idc/idc.h"
#include "peripheral/aic31.h"
#include "sim/models/aic31_model.h"

using namespace apptest;

namespace {

TEST(AppAudio, TheVolumeIsTheDacAttenuationAndTheMicrophoneGainIsKept)
{
  const struct {
    int volume;
    int reg;  // both DAC volume registers (7 bits; 0xff silent)
  } rows[] = {{10, 4}, {12, 4}, {5, 34}, {1, 58}, {0, 0xff}, {-3, 0xff}};
  std::vector<std::pair<int, int>> got;
  int muted_on = -1, muted_off = -1, kept = -1, after_bad = -1;
  (void)run([&] {
    ASSERT_EQ(idc_init(), 0);
    for (const auto &r : rows) {
      aic31_model_trace_clear();
      app_set_volume(r.volume);
      int left = -1, right = -1;
      for (int i = 0; i < aic31_model_trace_count(); i++) {
        aic31_model_write_t w;
        ASSERT_EQ(aic31_model_trace_get(i, &w), 0);
        if (w.reg == AIC31_LDAC_VOL)
          left = w.value;
        if (w.reg == AIC31_RDAC_VOL)
          right = w.value;
      }
      got.push_back({left, right});
    }
    app_mic_gain_set(1);
    muted_on = aic31_adc_muted();
    kept = sys_status.mic_gain;
    app_mic_gain_set(0);
    muted_off = aic31_adc_muted();
    app_mic_gain_set(7);
    after_bad = sys_status.mic_gain;
  });
  for (size_t i = 0; i < got.size(); i++) {
    EXPECT_EQ(got[i].first, rows[i].reg) << "volume " << rows[i].volume;
    EXPECT_EQ(got[i].second, rows[i].reg) << "volume " << rows[i].volume;
  }
  EXPECT_EQ(muted_on, 1);
  EXPECT_EQ(kept, 1);
  EXPECT_EQ(muted_off, 0);
  EXPECT_EQ(after_bad, 0);
}

}  // namespace
