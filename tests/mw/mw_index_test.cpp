// The index registry: registration, lookups, the broadcast of other
// commands, and the pool of index contexts; the start-up choice of the
// index implementation.
#include <gtest/gtest.h>
#include <string.h>

#include <vector>

#include "fio/scardmgr/smedia.h"
#include "mw/cmd/mw_cmd_idx.h"
#include "mw/cmd/mw_cmd_rec.h"
#include "mw/edtmgr/edtmgr.h"
#include "mw/idxraw/idx_raw.h"
#include "mw/idxtemp/idx_temp.h"
#include "mw/mw_fixture.h"
#include "mw/mw_index.h"
#include "mw/start/mw_start.h"
#include "mw/rec/rec.h"

namespace {

// Counts calls to either init stub, successful or not, so a test can tell whether a registration
// got as far as calling init.
int inits;
int init_ok() { return ++inits, 0; }
int init_fail() { return ++inits, -1; }
// The two functions differ only in their result, which shows whose table answered a dispatch.
int func_1(mw_cmd_t, int32_t, int32_t) { return 1; }
int func_2(mw_cmd_t, int32_t, int32_t) { return 2; }

TEST(IndexRegistry, RegistrationLookupsBroadcastAndContexts)
{
  std::string log;
  mwtest::run([&] {
    // The test empties the registry by forcing the count to 0, so ids start at 0 here; this copy
    // puts the context back at the end, before the tables local to the body go away.
    mw_context_t saved = mw_ctx;
    mw_ctx.index_count = 0;
    EXPECT_EQ(mw_index_dispatch(MW_INDEX_RESET, 0, 0), -1);  // nothing registered
    mw_index_ops_t a{}, b{}, bad{};
    a.init = b.init = init_ok;
    bad.init = init_fail;
    a.func = func_1;
    b.func = func_2;
    uint8_t id = 0;
    EXPECT_EQ(mw_index_register_ops(&a, &id), 0);
    EXPECT_EQ(id, 0);
    // A failing init leaves 0xff in the id and uses up no slot, which is why the next table still
    // gets 1.
    EXPECT_LT(mw_index_register_ops(&bad, &id), 0);
    EXPECT_EQ(id, 0xff);
    EXPECT_EQ(mw_index_register_ops(&b, &id), 0);
    EXPECT_EQ(id, 1);
    // The broadcast answers with the last implementation.
    EXPECT_EQ(mw_index_dispatch(MW_INDEX_RESET, 0, 0), 2);
    // The registry does not reject a duplicate: the same table takes a third slot, so the next
    // call finds it full.
    EXPECT_EQ(mw_index_register_ops(&a, &id), 0);
    inits = 0;
    EXPECT_EQ(mw_index_register_ops(&a, &id), -1);
    EXPECT_EQ(inits, 0);  // a fourth is refused without its init
    const mw_index_ops_t *t = nullptr;
    EXPECT_EQ(mw_index_get_table(1, &t), 0);
    EXPECT_EQ(t, &b);
    // 0xff is the id a failed registration hands back, and 3 is one past the last valid id, since
    // three slots give ids 0 to 2.
    EXPECT_EQ(mw_index_get_table(0xff, &t), -1);
    EXPECT_EQ(mw_index_get_table(3, &t), -1);
    EXPECT_EQ(mw_index_release_table(&t), 0);
    EXPECT_EQ(t, nullptr);

    // One more than the pool holds, so the last allocation has to come back null.
    ctx_index_t *c[MW_INDEX_CTX_COUNT + 1];
    for (auto &p : c)
      p = mw_index_alloc_context();
    for (int i = 0; i < MW_INDEX_CTX_COUNT; i++)
      EXPECT_NE(c[i], nullptr);
    EXPECT_EQ(c[MW_INDEX_CTX_COUNT], nullptr);
    ctx_index_t foreign{};
    EXPECT_EQ(mw_index_release_context(&foreign), -1);
    // With the pool exhausted, this is the one free context, so the next allocation must return
    // the same pointer. That makes c[2] valid again for the release loop below.
    EXPECT_EQ(mw_index_release_context(c[2]), 0);
    EXPECT_EQ(mw_index_alloc_context(), c[2]);
    for (int i = 0; i < MW_INDEX_CTX_COUNT; i++)
      EXPECT_EQ(mw_index_release_context(c[i]), 0);
    log = mwtest::ring();
    mw_ctx = saved;
  });
  for (const char *text :
       {"No registered index", "Too many MW index implementation were registered.",
        "id is not register in mw_index_create", "MW didn't have such index implementation -- 3",
        "OUT OF INDEX_CONTEXT", "index context release fail"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

}  // namespace

namespace {

// One command as the recorder got it; id and type are the first two words of the block that p2
// refers to.
struct config_sent {
  uint32_t cmd;
  int32_t p1;
  uint32_t id, type;
};
std::vector<config_sent> rec_log;

int rec_func(mw_cmd_t cmd, int32_t p1, int32_t p2)
{
  // The words are copied during the call, so the log does not depend on the block outliving it.
  // 0xdead stands in when p2 gives no block.
  auto r = mw_cmd_ptr<const uint32_t>(p2);
  rec_log.push_back({cmd, p1, r ? r[0] : 0xdead, r ? r[1] : 0xdead});
  return 0;
}
const mw_rec_mgr_ops_t fake_rec = {nullptr, {}, rec_func};

// Backing store of 64 sectors of 512 bytes. It is not refilled between cases, so the second raw
// case sees whatever the first one wrote.
std::vector<uint8_t> raw_card(64 * 512, 0xff);
// Sector 2 with n = 1 copies bytes 1024 to 1535. There is no range check, so sector + n must stay
// within 64.
int raw_read(int, void *buf, uint32_t sector, uint32_t n)
{
  memcpy(buf, raw_card.data() + sector * 512, n * 512);
  return 0;
}
int raw_write(int, void *buf, uint32_t sector, uint32_t n)
{
  memcpy(raw_card.data() + sector * 512, buf, n * 512);
  return 0;
}

// Folds a missing instance and an editor without an index into -1, so that the result compares
// directly with a registry id.
int32_t editor_index(int32_t inst)
{
  const edtmgr_inst_t *e = edtmgr_instance(inst);
  return e && e->index_type != MW_INDEX_ID_NONE ? e->index_type : -1;
}

// In call order: an unknown type, the temporary index twice, the raw index
// before the flash has its raw area, then with it under both types.
TEST(IndexConfig, RegistersTheTypesImplementationOnceAndTellsTheRecorderAndEditors)
{
  struct config_case {
    const char *what;
    int32_t type;
    bool raw_area;
    int result;
    const mw_index_ops_t *ops;  // null: nothing is configured
  };
  // Registrations and the raw area carry over from row to row, so moving a row changes the
  // expected counts and ids.
  const config_case cases[] = {
      {"an unknown type", 4, false, 0, nullptr},
      {"the temporary index", 0, false, 0, &idx_temp_ops},
      {"the temporary index again keeps its id", 0, false, 0, &idx_temp_ops},
      {"the raw index without a raw area", 5, false, -1, nullptr},
      {"the raw index", 3, true, 0, &idx_raw_ops},
      {"the raw index by its other type", 5, true, 0, &idx_raw_ops},
  };
  // Snapshot taken inside the kernel run right after each call, because the next case changes the
  // same globals; the checks run once the kernel has returned.
  struct outcome {
    int rc;
    int32_t count;
    std::vector<config_sent> rec;
    int32_t editors[5];
    int32_t id;  // of the case's table in the registry, -1 when not there
    std::string ring;
  };
  std::vector<outcome> got;
  int32_t av = -1;
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              // Set after mw_init, so start-up cannot replace it, and before the first
              // configuration, whose command it must catch.
              mw_ctx.rec_mgr = &fake_rec;
              av = mw_impl_ids.rec_inst[0];
              for (const config_case &c : cases) {
                if (c.raw_area) {
                  sm_part_t *t = sm_get_part_table();
                  t->ready = 1;
                  t->slot = 3;
                  // The 64 matches the sectors that raw_card holds.
                  t->part[IDX_RAW_SM_PART] = {0, 64};
                  t->read = raw_read;
                  t->write = raw_write;
                }
                rec_log.clear();
                // Ring length before the call, so that the substr below keeps only the text this
                // case printed.
                size_t mark = mwtest::ring().size();
                outcome o{};
                o.rc = VXP_config_index(c.type);
                o.count = mw_ctx.index_count;
                o.rec = rec_log;
                const mw_impl_ids_t &ids = mw_impl_ids;
                // The EXIF editor is kept last because the checks treat entries 0 to 3 alike and
                // entry 4 separately.
                const int32_t inst[5] = {ids.editor_iso, ids.edit_fmt[1], ids.editor_ts, ids.editor_avi,
                                         ids.editor_exif};
                for (int i = 0; i < 5; i++)
                  o.editors[i] = editor_index(inst[i]);
                o.id = -1;
                for (int32_t i = 0; i < mw_ctx.index_count; i++)
                  if (c.ops && mw_ctx.index[i] == c.ops)
                    o.id = i;
                o.ring = mwtest::ring().substr(mark);
                got.push_back(o);
              }
            }),
            0);
  // Running totals: the temporary index brings the count to 1, its repeat and the failed raw
  // attempt leave it there, and the raw index makes it 2 for both of its types.
  const int32_t counts[] = {0, 1, 1, 1, 2, 2};
  for (size_t i = 0; i < std::size(cases); i++) {
    const config_case &c = cases[i];
    const outcome &g = got[i];
    SCOPED_TRACE(c.what);
    EXPECT_EQ(g.rc, c.result);
    EXPECT_EQ(g.count, counts[i]) << "implementations registered";
    EXPECT_EQ(g.ring.find("index type not supported") != std::string::npos, c.type == 4) << g.ring;
    // Covers both the unknown type, which still returns 0, and the failed raw registration, which
    // returns -1.
    if (c.ops == nullptr) {
      EXPECT_TRUE(g.rec.empty()) << "nothing sent to the recorder";
      continue;
    }
    ASSERT_GE(g.id, 0);
    ASSERT_EQ(g.rec.size(), 1u);
    EXPECT_EQ(g.rec[0].cmd, MW_REC_SET_INDEX);
    EXPECT_EQ(g.rec[0].p1, av);
    EXPECT_EQ(g.rec[0].id, uint32_t(g.id));
    // The recorder gets the requested type beside the id: the last two cases share one id but send
    // 3 and 5.
    EXPECT_EQ(g.rec[0].type, uint32_t(c.type));
    for (int e = 0; e < 4; e++)
      EXPECT_EQ(g.editors[e], g.id) << "editor " << e;
    EXPECT_EQ(g.editors[4], -1) << "the EXIF editor keeps no index";
  }
  EXPECT_EQ(got[0].editors[0], -1) << "an unknown type leaves the editors alone";
  // The editors still hold the temporary index's id from the case before.
  EXPECT_EQ(got[3].editors[0], got[2].id) << "a failed registration leaves the editors alone";
}

}  // namespace
