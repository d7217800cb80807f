// The index registry: registration, lookups, the broadcast of other
// commands, and the pool of index contexts.
#include <gtest/gtest.h>

#include "mw/mw_fixture.h"
#include "mw/mw_index.h"

namespace {

int32_t word(const void *p) { return int32_t(reinterpret_cast<intptr_t>(p)); }

int inits;
int init_ok() { return ++inits, 0; }
int init_fail() { return ++inits, -1; }
int func_1(mw_cmd_t, int32_t, int32_t) { return 1; }
int func_2(mw_cmd_t, int32_t, int32_t) { return 2; }

TEST(IndexRegistry, RegistrationLookupsBroadcastAndContexts)
{
  std::string log;
  mwtest::run([&] {
    mw_context_t saved = mw_ctx;
    mw_ctx.index_count = 0;
    EXPECT_EQ(mw_index_dispatch(0xb4000007u, 0, 0), -1);   // nothing registered
    mw_index_ops_t a{}, b{}, bad{};
    a.init = b.init = init_ok;
    bad.init = init_fail;
    a.func = func_1;
    b.func = func_2;
    uint8_t id = 0;
    EXPECT_EQ(mw_index_dispatch(0xb4000001u, word(&a), word(&id)), 0);
    EXPECT_EQ(id, 0);
    EXPECT_LT(mw_index_dispatch(0xb4000001u, word(&bad), word(&id)), 0);
    EXPECT_EQ(id, 0xff);
    EXPECT_EQ(mw_index_dispatch(0xb4000001u, word(&b), word(&id)), 0);
    EXPECT_EQ(id, 1);
    // The broadcast answers with the last implementation.
    EXPECT_EQ(mw_index_dispatch(0xb4000007u, 0, 0), 2);
    EXPECT_EQ(mw_index_dispatch(0xb4000001u, word(&a), word(&id)), 0);
    inits = 0;
    EXPECT_EQ(mw_index_dispatch(0xb4000001u, word(&a), word(&id)), -1);
    EXPECT_EQ(inits, 0);   // a fourth is refused without its init
    const mw_index_ops_t *t = nullptr;
    EXPECT_EQ(mw_index_dispatch(0xb4000002u, 1, word(&t)), 0);
    EXPECT_EQ(t, &b);
    EXPECT_EQ(mw_index_dispatch(0xb4000002u, 0xff, word(&t)), -1);
    EXPECT_EQ(mw_index_dispatch(0xb4000002u, 3, word(&t)), -1);
    EXPECT_EQ(mw_index_dispatch(0xb4000003u, word(&t), 0), 0);
    EXPECT_EQ(t, nullptr);

    ctx_index_t *c[MW_INDEX_CTX_COUNT + 1];
    for (auto &p : c)
      p = mw_index_alloc_context();
    for (int i = 0; i < MW_INDEX_CTX_COUNT; i++)
      EXPECT_NE(c[i], nullptr);
    EXPECT_EQ(c[MW_INDEX_CTX_COUNT], nullptr);
    ctx_index_t foreign{};
    EXPECT_EQ(mw_index_release_context(&foreign), -1);
    EXPECT_EQ(mw_index_release_context(c[2]), 0);
    EXPECT_EQ(mw_index_alloc_context(), c[2]);
    for (int i = 0; i < MW_INDEX_CTX_COUNT; i++)
      EXPECT_EQ(mw_index_release_context(c[i]), 0);
    log = mwtest::ring();
    mw_ctx = saved;
  });
  for (const char *text : {"No registered index", "Too many MW index implementation were registered.",
                           "id is not register in mw_index_create", "MW didn't have such index implementation -- 3",
                           "OUT OF INDEX_CONTEXT", "index context release fail"})
    EXPECT_NE(log.find(text), std::string::npos) << text;
}

}  // namespace
