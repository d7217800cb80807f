// The application's non-volatile store on the board's NAND: a test body runs
// with every translation-layer partition and store object ready, and leaves
// them shut down.
#pragma once

#include "fio/nvd/nvd_fixture.h"

namespace apptest {

using AppStoreTest = nvdtest::NvdStoreTest;

}  // namespace apptest
