// The non-volatile store on the board's NAND: a test body runs with every
// translation-layer partition and store object ready, and leaves them shut
// down.
#pragma once

#include <functional>
#include <string>

#include "fio/nand/nand_fixture.h"
#include "fio/nftl/nftl.h"
#include "fio/nvd/nvd.h"

namespace nvdtest {

class NvdStoreTest : public nandtest::NandTest {
protected:
  // Boots on the image with the partition and store locks, runs body, and
  // releases the objects and partitions.
  void run(std::function<void()> body)
  {
    boot([&] {
      for (int i = 0; i < NFTL_PARTS; i++)
        ASSERT_EQ(nftl_api_init_lock(i), 0);
      for (int i = 0; i < NVD_OBJS; i++)
        ASSERT_EQ(nvd_init_lock(i), 0);
      body();
      for (int i = 0; i < NVD_OBJS; i++) {
        EXPECT_EQ(nvd_obj_deinit(i), 0);
        EXPECT_EQ(nvd_deinit_lock(i), 0);
      }
      for (int i = 0; i < NFTL_PARTS; i++) {
        if (nftl_api_is_init(i)) {
          EXPECT_EQ(nftl_api_deinit(i), 0);
        }
        EXPECT_EQ(nftl_api_deinit_lock(i), 0);
      }
    });
  }
};

}  // namespace nvdtest
