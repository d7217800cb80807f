// The resource manager: engines take fixed resource sets, each set whole or
// not at all, and give back only what they hold.
#include <vector>

#include "mw/cmd/mw_cmd_res.h"
#include "mw/mw.h"
#include "mw/start/mw_start.h"
#include "mw/resource/resource.h"
#include "mw_fixture.h"

namespace {

// Tick value of the system clock, used only for differences: the preview test subtracts two
// readings to see how long a refused request waited.
uint64_t now_ms()
{
  SYSTIM t{};
  (void)get_tim(&t);
  return t.ltime;
}

// The set's operation code doubles as its owner mark: after a granted request, owner() on one of
// its resources gives the same code back. The result is 0 when the whole set was taken and -1 when
// it was refused.
int request(uint32_t op, int32_t tmo) { return mw_resource_cmd(MW_RES_REQUEST_SET, int32_t(op), tmo); }
int release(uint32_t op) { return mw_resource_cmd(MW_RES_RELEASE_SET, int32_t(op), 0); }

// Gives the operation code of the set that holds the resource, or 0 when nobody holds it. The
// manager takes the resource code by pointer, hence the address of the parameter.
uint32_t owner(uint32_t code) { return uint32_t(mw_res_get_owner(&code)); }

// Boots with the middleware, then runs the two engines as tasks of their own.
int run_engines(std::function<void()> a, std::function<void()> b)
{
  // Runs on every call, so each row of the overlap test boots anew and inherits no held resources
  // from the row before.
  board_image_reset();
  kfix::Options o;
  o.init = mwtest::make_heap;
  static volatile bool up;
  // A static keeps its value between calls. Without this reset the second engine of a later row
  // would see the flag of the earlier boot and could request resources before mw_init() has run.
  up = false;
  return kfix::run({{10,
                     [a] {
                       // The flag goes up only after mw_init() returns, because the other task
                       // starts its requests as soon as it sees it.
                       mw_init();
                       up = true;
                       a();
                     }},
                    {11,
                     [b] {
                       // Polls with a sleep rather than a bare loop, so the first task gets the
                       // processor to finish the boot.
                       while (!up)
                         (void)dly_tsk(1);
                       b();
                     }}},
                   o);
}

}  // namespace

// Overlapping sets of two engines: the one that comes second fails after
// its time-out, holds none of the resources it got before the busy one, and
// its release gives back nothing of the first engine's set.
TEST(MwResource, OverlappingSetsOfTwoEngines)
{
  struct row {
    uint32_t first, second;
    uint32_t free_of_second;  // a resource only the second set asks for, or 0
    uint32_t shared;          // held by the first, asked for by the second
  } rows[] = {
      {MW_RES_VIDEO_PLAYER, MW_RES_PREVIEW, 2, 4},       // 2 is free, 4 is not
      {MW_RES_PHOTO_PLAYER, MW_RES_THUMB_PLAYER, 0, 4},  // the same three resources
      {MW_RES_SOUND_PLAYER, MW_RES_VIDEO_PLAYER, 4, 8},  // 4 free, then 8 busy
      {MW_RES_PREVIEW, MW_RES_RECORD, 0, 0},             // no overlap: both get theirs
  };
  for (const row &r : rows) {
    // Handshake between the tasks: 1 means the first set is held, 2 that the second engine has
    // made its checks, 3 that the first set is released. Each task waits for the other's number,
    // which fixes the order whatever the scheduling.
    volatile int step = 0;
    // Starts at -9, which is neither of the expected results 0 and -1, so a step that never ran
    // fails its check.
    int first = -9, second = -9, second_release = -9, after = -9, again = -9;
    uint32_t owner_free = 9, owner_held = 9;
    ASSERT_EQ(run_engines(
                  [&] {
                    first = request(r.first, 100);
                    step = 1;
                    while (step != 2)
                      (void)dly_tsk(1);
                    after = release(r.first);
                    step = 3;
                  },
                  [&] {
                    while (step != 1)
                      (void)dly_tsk(1);
                    // The first engine releases only at step 2, so an overlapping request cannot
                    // be rescued by a release while it waits and must use up its 200.
                    second = request(r.second, 200);
                    // Read before the release below, so that a free resource proves the failed
                    // request itself rolled back. In the first row 2 is obtained, 4 is busy, and 2
                    // must have owner 0 again here.
                    owner_free = r.free_of_second ? owner(r.free_of_second) : 0;
                    second_release = release(r.second);
                    // Read after the second engine's release, to show that this release did not
                    // take the resource from the first. A row without overlap stores r.first,
                    // which makes the later comparison hold trivially.
                    owner_held = r.shared ? owner(r.shared) : r.first;
                    step = 2;
                    while (step != 3)
                      (void)dly_tsk(1);
                    // With the first set gone the same request must now succeed, which shows that
                    // the earlier failure left nothing behind that blocks it.
                    again = request(r.second, 100);
                    (void)release(r.second);
                  }),
              0);
    bool overlap = r.shared != 0;
    EXPECT_EQ(first, 0) << std::hex << r.first;
    EXPECT_EQ(second, overlap ? -1 : 0) << std::hex << r.second;
    EXPECT_EQ(owner_free, 0u) << std::hex << r.second;       // rolled back
    EXPECT_EQ(owner_held, r.first) << std::hex << r.second;  // still the first engine's
    EXPECT_EQ(second_release, overlap ? -1 : 0) << std::hex << r.second;
    EXPECT_EQ(after, 0) << std::hex << r.first;
    EXPECT_EQ(again, 0) << std::hex << r.second;
  }
}

// One engine: the sets that need the preview, a second preview that times
// out, resource status and attributes, and the manager's refusals.
TEST(MwResource, PreviewGatedSetsStatusAndRefusals)
{
  // Results are collected inside the task and compared after the run. The starting values -9 and 9
  // match no expectation, so a skipped call shows up.
  struct {
    int rec_no_preview = -9, preview = -9, preview_again = -9, rec = -9, rec_op = -9;
    uint64_t waited = 0;
    uint32_t owner_12_before = 9, owner_12 = 9, owner_16 = 9;
    int disable_held = -9, disable_free = -9, req_disabled = -9, enable = -9, status_bad = -9;
    uint32_t status = 9, attr = 9;
    int get_missing = -9, attr_missing = -9, unknown_req = -9, unknown_rel = -9, unknown_cmd = -9;
    int add_dup = -9, add_cat = -9, add_new = -9, release_free = -9, second_init = -9;
    int release_all = -9, cat0_add = -9, cat0_req = -9, cat0_rel = -9;
  } r;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              // Must come before the preview is requested: the same call is repeated further down
              // with the preview held, and only then succeeds.
              r.rec_no_preview = request(MW_RES_RECORD_IN_PREVIEW, 100);
              r.owner_12_before = owner(12);
              r.preview = request(MW_RES_PREVIEW, 100);
              uint64_t t0 = now_ms();
              // The set is already held under this very code. Ownership does not nest, so the
              // request waits its full 300 and fails, leaving the first grant in place.
              r.preview_again = request(MW_RES_PREVIEW, 300);
              r.waited = now_ms() - t0;
              r.rec = request(MW_RES_RECORD_IN_PREVIEW, 100);
              r.rec_op = request(MW_RES_REC_OP_IN_PREVIEW, 100);
              r.owner_12 = owner(12);
              r.owner_16 = owner(16);
              // The preview set holds 2, 22 is free at this point, and 99 does not exist; the log
              // names the last in hexadecimal, as 63.
              uint32_t c2 = 2, c22 = 22, c99 = 99;
              r.disable_held = mw_res_cmd_set_status(&c2, 0);
              r.disable_free = mw_res_cmd_set_status(&c22, 0);
              // Has to run between disabling and enabling 22: the refusal comes from the disabled
              // resource, not from another owner.
              r.req_disabled = request(MW_RES_VOUT, 100);
              (void)mw_res_cmd_get_status(&c22, &r.status);
              r.enable = mw_res_cmd_set_status(&c22, 1);
              r.status_bad = mw_res_cmd_set_status(&c22, 2);
              (void)mw_res_cmd_get_attr(&c2, &r.attr);
              uint32_t dummy = 0;
              r.get_missing = mw_res_cmd_get_status(&c99, &dummy);
              r.attr_missing = mw_res_cmd_get_attr(&c99, &dummy);
              r.unknown_req = request(MW_RES_REC_OP_IN_PREVIEW + 1, 10);
              r.unknown_rel = release(MW_RES_REC_OP_IN_PREVIEW + 1);
              r.unknown_cmd = mw_resource_cmd(MW_RES_DSP_CHECK + 1, 0, 0);
              // The last two fields of 24 equal those of resource 1, which is accepted below, so
              // the missing category follows from the code and not from these fields.
              mw_res_rec_t dup = {4, 1, 1}, cat = {24, 1, 1}, fresh = {20, 7, 1};
              r.add_dup = mw_resource_add(&dup);
              r.add_cat = mw_resource_add(&cat);
              r.add_new = mw_resource_add(&fresh);
              r.release_free = release(MW_RES_VOUT);
              // Category 0 has no capacity: its resources are never obtained.
              mw_res_rec_t zero = {1, 1, 1};
              uint32_t c1 = 1;
              r.cat0_add = mw_resource_add(&zero);
              r.cat0_req = mw_resource_request(&c1, 50, 0x1234);
              r.cat0_rel = MW_RESOURCE_LIBERATE(&c1);
              // A refused second initialization must also keep the ownership records, since the
              // releases that follow still have to succeed.
              r.second_init = mw_resource_init();
              // Combining with | gives 0 only if all three releases return 0; a single -1 makes
              // the result nonzero.
              r.release_all = release(MW_RES_REC_OP_IN_PREVIEW) | release(MW_RES_RECORD_IN_PREVIEW) |
                              release(MW_RES_PREVIEW);
            }),
            0);
  EXPECT_EQ(r.rec_no_preview, -1);
  EXPECT_EQ(r.owner_12_before, 0u);  // nothing was requested
  EXPECT_EQ(r.preview, 0);
  EXPECT_EQ(r.preview_again, -1);
  EXPECT_GE(r.waited, 300u);
  EXPECT_EQ(r.rec, 0);
  EXPECT_EQ(r.rec_op, 0);
  EXPECT_EQ(r.owner_12, MW_RES_RECORD_IN_PREVIEW);
  EXPECT_EQ(r.owner_16, MW_RES_REC_OP_IN_PREVIEW);
  EXPECT_EQ(r.disable_held, -1);
  EXPECT_EQ(r.disable_free, 0);
  EXPECT_EQ(r.req_disabled, -1);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.enable, 0);
  EXPECT_EQ(r.status_bad, -1);
  EXPECT_EQ(r.attr, 1u);
  EXPECT_EQ(r.get_missing, -1);
  EXPECT_EQ(r.attr_missing, -1);
  EXPECT_EQ(r.unknown_req, -1);
  EXPECT_EQ(r.unknown_rel, -1);
  EXPECT_EQ(r.unknown_cmd, -1);
  EXPECT_EQ(r.add_dup, -1);
  EXPECT_EQ(r.add_cat, -1);
  EXPECT_EQ(r.add_new, 0);
  EXPECT_EQ(r.release_free, -1);
  EXPECT_EQ(r.cat0_add, 0);
  EXPECT_EQ(r.cat0_req, -1);
  EXPECT_EQ(r.cat0_rel, -1);
  EXPECT_EQ(r.second_init, -1);
  EXPECT_EQ(r.release_all, 0);
  // Many refusals return the same -1, so the log texts are what tells whether each was refused for
  // the intended reason.
  std::string ring = mwtest::ring();
  for (const char *t :
       {"mw_res_request: Request timeout", "mw_resource_set_status: 2 is occupied. Release it first.",
        "mw_resource_set_status: status DISABLED", "mw_resource_request: resource disabled",
        "mw_resource_set_status: status ENABLED", "mw_resource_set_status: status 2 not allowed",
        "mw_resource_get_status: No such resource 63", "MWRES REQUEST: Unknown Operation",
        "MWRES_LIBERATE: Unknown Operation", "mw_resource_add: 4 already exist",
        "mw_resource_add: No such resource category", "MW_RESOURCE_LIBERATE: b Not occupied yet",
        "mw_resource_init: Already initialized"})
    EXPECT_NE(ring.find(t), std::string::npos) << t;
}
