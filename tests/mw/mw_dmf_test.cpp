// Media-file manager and its public interface: what every implementation
// receives (command word, implementation, argument record) for each call
// and binding, the instance table's limits, the find of the active drive,
// the broadcast commands and the answers of the dummy and unset bindings.
#include <string.h>

#include <string>
#include <vector>

#include "mw/cmd/mw_cmd_dbos.h"
#include "mw/cmd/mw_cmd_dmf.h"
#include "mw/cmd/mw_cmd_sys.h"
#include "mw/mw.h"
#include "mw/dmf/avchd/avchd.h"
#include "mw/dmf/dcf_v2/dcf.h"
#include "mw/mw_dmf.h"
#include "mw/start/mw_start.h"
#include "mw/mw_sys.h"
#include "mw_fixture.h"

namespace {

// Narrows an address to the 32-bit word that the argument records carry. The tests depend on the
// addresses they pass fitting in 32 bits, because rec_func turns such a word back into a pointer.
int32_t w(const void *p) { return int32_t(reinterpret_cast<uintptr_t>(p)); }

// One call as a recorder saw it. Entries made by rec_op carry command 0, since an instance
// operation has no command word, and their two arguments stand in words.
struct got {
  int impl;
  uint32_t cmd;
  std::vector<int32_t> words;  // the record, or the parameter itself
};

// Shared by the recorders of all three ids and kept until cleared, so a test clears it just before
// the call it wants to look at.
std::vector<got> log;
// Has to be set before the call. rec_func trusts it: a count longer than the record reads past its
// end, and a count left at 0 or more makes a plain value be taken for an address.
int copy_words = -1;  // the record length the next command carries; -1: a plain parameter
// The stored pointers may refer to requests that are gone once the create call returns, so the
// tests look at the number of entries and do not follow them.
std::vector<const dmf_instance_t *> creates;
// 7 differs from the 0 and -1 that the dummy and unset bindings give, so a 7 coming back proves
// that the recorder's own result was passed through. A test that changes it has to put 7 back,
// since the value outlives the test.
int32_t func_result = 7;

// The operations are plain function pointers with no context argument, so the id is a template
// parameter and each id gets functions of its own. Init reports the id through the variable handed
// to the registration.
template <int ID>
int rec_init(int32_t *id)
{
  *id = ID;
  return 0;
}

// Accepts any request without reading it, which lets the tests configure with numbers that are no
// real settings addresses.
template <int ID>
int rec_create(const void *req)
{
  creates.push_back(static_cast<const dmf_instance_t *>(req));
  return 0;
}

// The result names the implementation that answered: 30 plus the id, so 32 means id 2.
template <int ID>
int rec_op(int32_t a, int32_t b)
{
  log.push_back({ID, 0, {a, b}});
  return 30 + ID;
}

// Logs a command with a copy of its argument words. The copy is made during the call, so the log
// does not depend on how long the caller keeps its record.
template <int ID>
int rec_func(mw_cmd_t cmd, int32_t param)
{
  got g{ID, cmd, {}};
  if (copy_words < 0) {
    g.words.push_back(param);
  } else {
    // The step through uint32_t keeps an address with its top bit set from being sign-extended
    // when it is widened to a pointer.
    auto r = reinterpret_cast<const int32_t *>(uintptr_t(uint32_t(param)));
    g.words.assign(r, r + copy_words);
  }
  log.push_back(g);
  return func_result;
}

// The position in this initializer decides the role: the fourth entry is the one
// mw_dmf_instance_op3 reaches, and the last one receives the command words.
template <int ID>
constexpr mw_dmf_ops_t rec_ops = {rec_init<ID>, rec_create<ID>, nullptr, rec_op<ID>, nullptr, rec_func<ID>};

// Has to run before any configuration or create that names ids 0 to 2. The ids are registered as
// 1, 0, 2, so what a test finds under an id comes from what init reported and not from the order
// of registration.
void register_recorders()
{
  // 0xff marks an id variable that has no id yet; the registration turns down another starting
  // value, such as the 5 tried in the registration test.
  int32_t ids[3] = {0xff, 0xff, 0xff};
  ASSERT_EQ(mw_dmf_register_ops(&rec_ops<1>, &ids[1]), 0);
  ASSERT_EQ(mw_dmf_register_ops(&rec_ops<0>, &ids[0]), 0);
  ASSERT_EQ(mw_dmf_register_ops(&rec_ops<2>, &ids[2]), 0);
}

// Slots follow the drive letters: 0 is A, 2 is C. The command takes the address of its argument,
// hence the parameter's own storage is passed.
void set_slot(int32_t slot) { ASSERT_EQ(mw_sys_cmd_set_active_slot(&slot), 0); }

// Keeps the low byte of each 16-bit unit, which is enough for the ASCII paths compared here. The
// text must end in a zero unit, so buffers are cleared before the call that fills them.
std::string wstr(const uint16_t *s)
{
  std::string r;
  for (; *s; s++)
    r += char(*s);
  return r;
}

// The search goes on one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
size_t count(const std::string &hay, const std::string &needle)
{
  size_t n = 0;
  for (size_t p = hay.find(needle); p != std::string::npos; p = hay.find(needle, p + 1))
    n++;
  return n;
}

// Placeholders of the expected records.
constexpr int32_t V = 0x7e000001;   // the vrtype (low half of a packed word)
constexpr int32_t N = 0x7e000002;   // the name buffer
constexpr int32_t HI = 0x7e000003;  // the high half of the packed word or of a4
// A4 has 5 in its high half and 0x14 in its low half, so a record shows whether the whole word or
// just A4LOW was passed on. The other arguments are small and distinct, which makes a swapped or
// dropped word visible.
constexpr int32_t A1 = 11, A2 = 12, A3 = 13, A4 = 0x00050014, A4LOW = 0x14;
constexpr int32_t HIGH = 5;             // packed first words carry 5 in their high half
constexpr int32_t SCALAR = 0x7e0000ff;  // marks a plain parameter: {SCALAR, value}

// Has static storage because the captureless lambdas of the tables and expand both name it. It is
// shared by the rows, so check_rows zeroes it before each call.
uint16_t name_buf[64];

// One public call and its outcome per binding. The letters of acts mean: F, the record in list
// reaches the implementation; A, the one in avchd does; D, result 0 and the dummy path in the name
// buffer; d, the same plus a line in the ring; 0, result 0 alone; -, result -1 in silence; M,
// result -1 with the message in text. So "FADM" reads DCF, AVCHD, dummy path, message.
struct row {
  const char *call;
  int (*fn)(int32_t v);  // the call with vrtype (or the packed word) v
  bool packed;
  uint32_t cmd;
  const char *acts;  // DCF, AVCHD, dummy, unset: F A D d 0 - M
  std::vector<int32_t> list, avchd;
  const char *text;  // the unset binding's message; null: none
};

// Configuration of the table: all on the dummy, then vrtype 0 on the first
// DCF, 1 on the second, 2 on AVCHD; vrtype 7 is unset.
void configure_all()
{
  // This call comes first because it puts the lower entries on the dummy as well; run last, it
  // would undo the other three. The third arguments below are arbitrary numbers, which works as
  // long as the recorders are the registered implementations.
  ASSERT_EQ(VXP_config_dmf(3, 3, 0), 0);
  ASSERT_EQ(VXP_config_dmf(0, 0, 0x1000), 0);
  ASSERT_EQ(VXP_config_dmf(2, 1, 0x1001), 0);
  ASSERT_EQ(VXP_config_dmf(1, 2, 0x1002), 0);
}

// Turns an expected record into the real words for one binding. For vrtype 1, {V, N, A2} becomes
// 1, the address of name_buf and 12; words that are no placeholder stay as they are.
std::vector<int32_t> expand(const std::vector<int32_t> &t, int32_t v)
{
  std::vector<int32_t> r;
  for (int32_t x : t)
    r.push_back(x == V ? v : x == N ? w(name_buf) : x == HI ? HIGH : x);
  return r;
}

// Runs each row against four bindings and compares the log, the result, the name buffer and the
// new ring lines with the row's letter for that column. It needs the recorders registered, a slot
// selected and configure_all done. The impl of -1 for the dummy and unset bindings is not
// compared, since no recorder may be called there.
void check_rows(const std::vector<row> &rows)
{
  // vrtype, the implementation it is found under, the binding column.
  struct binding {
    int32_t vrtype;
    int impl;
    int column;
  } bindings[] = {{1, 2, 0}, {2, 1, 1}, {3, -1, 2}, {7, -1, 3}};
  for (const row &r : rows) {
    for (const binding &b : bindings) {
      SCOPED_TRACE(std::string(r.call) + " on vrtype " + std::to_string(b.vrtype));
      char act = r.acts[b.column];
      // The shift binds tighter than the or, so vrtype 2 becomes 0x00050002 for a packed call.
      int32_t arg = r.packed ? (b.vrtype | HIGH << 16) : b.vrtype;
      const std::vector<int32_t> &rec = act == 'F' ? r.list : r.avchd;
      bool scalar = !rec.empty() && rec[0] == SCALAR;
      // Set even when no implementation should be reached, so that an unexpected call is still
      // logged with a length that fits the row.
      copy_words = scalar ? -1 : int(rec.size());
      log.clear();
      memset(name_buf, 0, sizeof name_buf);
      // The ring keeps the text of earlier rows, so messages are counted before and after the call
      // and the difference is compared.
      size_t texts_before = count(mwtest::ring(), "invalid vrtype");
      size_t dirs_before = count(mwtest::ring(), "VXP_dmf_get_first_dir: return DUMMY path");
      int rc = r.fn(arg);
      std::string ring = mwtest::ring();
      if (act == 'F' || act == 'A') {
        // Stops here if the size is wrong, because the checks below read log[0]. Exactly one entry
        // also shows that the command went to a single implementation.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].impl, b.impl);
        EXPECT_EQ(log[0].cmd, r.cmd) << std::hex << log[0].cmd;
        // The SCALAR marker is not part of what is sent. {SCALAR, V} on vrtype 1 expects the
        // single word 1, and {SCALAR, A1} expects 11.
        std::vector<int32_t> want = scalar ? std::vector<int32_t>{rec[1] == V ? b.vrtype : rec[1]}
                                           : expand(rec, b.vrtype);
        EXPECT_EQ(log[0].words, want);
        EXPECT_EQ(rc, func_result);
      } else {
        EXPECT_TRUE(log.empty());
        EXPECT_EQ(rc, act == 'D' || act == 'd' || act == '0' ? 0 : -1);
        if (act == 'D' || act == 'd') {
          EXPECT_EQ(wstr(name_buf), "A:\\DUMMY");
        }
        // Checked for every binding without a call, so a dummy line printed where the letter is D,
        // 0, - or M fails as well.
        EXPECT_EQ(count(ring, "VXP_dmf_get_first_dir: return DUMMY path") - dirs_before,
                  act == 'd' ? 1u : 0u);
        bool msg = act == 'M' && r.text != nullptr;
        EXPECT_EQ(count(ring, "invalid vrtype") - texts_before, msg ? 1u : 0u);
        if (msg) {
          char text[128];
          // The message shows the argument as the caller gave it, packed half included:
          // set_cur_file on the unset vrtype 7 must print 0x50007.
          snprintf(text, sizeof text, r.text, unsigned(arg));
          EXPECT_NE(ring.find(text), std::string::npos) << text;
        }
      }
    }
  }
}

// These macros wrap a call in a captureless lambda, which converts to the plain function pointer
// of a row. The 12 passed after the buffer leaves room for the dummy path, 8 units and the final
// zero.
#define NAMED(f) [](int32_t v) { return f(v, name_buf, A2); }
#define ONE(f) [](int32_t v) { return f(v, A1); }
#define TWO(f) [](int32_t v) { return f(v, A1, A2); }
#define THREE(f) [](int32_t v) { return f(v, A1, A2, A3); }
// The argument order differs from the record: the name goes in third, while the row expects it
// last and the vrtype left out.
#define COR(f) [](int32_t v) { return f(v, A1, name_buf, A3, A4); }
#define ONLY(f) [](int32_t v) { return f(v); }

const char *msg(const char *call)
{
  // The rows hold bare char pointers, so the texts are kept in static storage; a local string
  // would be gone before check_rows formats with it.
  static std::vector<std::string> keep;
  keep.push_back(std::string(call) + ": invalid vrtype (0x%x)");
  return keep.back().c_str();
}

}  // namespace

// Checks the VXP_dmf calls row by row. In most DCF records the vrtype comes first and the
// arguments follow in order, while the AVCHD records drop it.
TEST(MwDmf, EachPublicCallSendsItsRecordForEachBinding)
{
  // Record shapes shared by many rows: the vrtype, then the arguments in the order of the call.
  const std::vector<int32_t> VA1 = {V, A1}, VA1A2 = {V, A1, A2}, VA = {V, A1, A2, A3}, VNA2 = {V, N, A2};
  // Some texts do not match the name of their call, and the test pins that: the ds_ calls report
  // under the name of the plain call, and dir_cmd71 to dir_cmd75 report as VXP_dmf_get_first_dir.
  // get_total_files and dir_cmd76 have no text and expect a silent -1 when unset.
  const std::vector<row> rows = {
      {"set_cur_file",
       ONE(VXP_dmf_set_cur_file),
       true,
       MW_DMF_SET_CUR_FILE,
       "FA0M",
       VA1,
       {HI, A1},
       msg("VXP_dmf_set_cur_file")},
      {"get_cur_file",
       NAMED(VXP_dmf_get_cur_file),
       false,
       MW_DMF_GET_CUR_FILE,
       "FADM",
       VNA2,
       {N, A2},
       msg("VXP_dmf_get_cur_file")},
      {"get_next_file",
       NAMED(VXP_dmf_get_next_file),
       false,
       MW_DMF_GET_NEXT_FILE,
       "FADM",
       VNA2,
       {N, A2, 0},
       msg("VXP_dmf_get_next_file")},
      {"get_prev_file",
       NAMED(VXP_dmf_get_prev_file),
       false,
       MW_DMF_GET_PREV_FILE,
       "FADM",
       VNA2,
       {N, A2, 0},
       msg("VXP_dmf_get_prev_file")},
      {"get_first_file",
       NAMED(VXP_dmf_get_first_file),
       false,
       MW_DMF_GET_FIRST_FILE,
       "FADM",
       VNA2,
       {N, A2},
       msg("VXP_dmf_get_first_file")},
      {"get_last_file",
       NAMED(VXP_dmf_get_last_file),
       false,
       MW_DMF_GET_LAST_FILE,
       "FADM",
       VNA2,
       {N, A2, 0},
       msg("VXP_dmf_get_last_file")},
      {"is_first_file",
       ONE(VXP_dmf_is_first_file),
       false,
       MW_DMF_IS_FIRST_FILE,
       "FA0M",
       VA1,
       {SCALAR, A1},
       msg("VXP_dmf_is_first_file")},
      {"is_last_file",
       ONE(VXP_dmf_is_last_file),
       false,
       MW_DMF_IS_LAST_FILE,
       "FA0M",
       VA1,
       {SCALAR, A1},
       msg("VXP_dmf_is_last_file")},
      {"set_file_mode",
       TWO(VXP_dmf_set_file_mode),
       false,
       MW_DMF_SET_FILE_MODE,
       "F00M",
       VA1A2,
       {},
       msg("VXP_dmf_set_file_mode")},
      {"get_file_mode",
       TWO(VXP_dmf_get_file_mode),
       false,
       MW_DMF_GET_FILE_MODE,
       "F00M",
       VA1A2,
       {},
       msg("VXP_dmf_get_file_mode")},
      {"get_file_size",
       TWO(VXP_dmf_get_file_size),
       false,
       MW_DMF_GET_FILE_SIZE,
       "F-0M",
       VA1A2,
       {},
       msg("VXP_dmf_get_file_size")},
      {"get_file_pos",
       ONE(VXP_dmf_get_file_pos),
       true,
       MW_DMF_GET_FILE_POS,
       "FA0M",
       VA1,
       {A1, HI, 0},
       msg("VXP_dmf_get_file_pos")},
      {"del_file",
       ONE(VXP_dmf_del_file),
       false,
       MW_DMF_DEL_FILE,
       "FA0M",
       VA1,
       {SCALAR, A1},
       msg("VXP_dmf_del_file")},
      {"get_total_files",
       ONLY(VXP_dmf_get_total_files),
       false,
       MW_DMF_GET_TOTAL_FILES,
       "FA0-",
       {SCALAR, V},
       {SCALAR, 0},
       nullptr},
      {"get_total_fsize",
       ONE(VXP_dmf_get_total_fsize),
       false,
       MW_DMF_GET_TOTAL_FSIZE,
       "FM0M",
       VA1,
       {},
       msg("VXP_dmf_get_total_fsize")},
      {"get_total_fmode",
       ONE(VXP_dmf_get_total_fmode),
       false,
       MW_DMF_GET_TOTAL_FMODE,
       "F-0M",
       VA1,
       {},
       msg("VXP_dmf_get_total_fmode")},
      {"del_all_files",
       TWO(VXP_dmf_del_all_files),
       false,
       MW_DMF_DEL_ALL_FILES,
       "FA0M",
       VA1A2,
       {SCALAR, 0},
       msg("VXP_dmf_del_all_files")},
      {"copy_file",
       TWO(VXP_dmf_copy_file),
       false,
       MW_DMF_COPY_FILE,
       "FA0M",
       VA1A2,
       {A1, A2},
       msg("VXP_dmf_copy_file")},
      {"mov_file",
       TWO(VXP_dmf_mov_file),
       false,
       MW_DMF_MOV_FILE,
       "FA0M",
       VA1A2,
       {A1, A2},
       msg("VXP_dmf_mov_file")},
      {"get_cor_file",
       COR(VXP_dmf_get_cor_file),
       false,
       MW_DMF_GET_COR_FILE,
       "FADM",
       {A1, A3, A4, N},
       {A1, A3, A4, N},
       msg("VXP_dmf_get_cor_file")},
      {"set_cur_id",
       ONE(VXP_dmf_set_cur_id),
       false,
       MW_DMF_SET_CUR_ID,
       "FA0M",
       VA1,
       {SCALAR, A1},
       msg("VXP_dmf_set_cur_id")},
      {"get_cur_id",
       ONLY(VXP_dmf_get_cur_id),
       false,
       MW_DMF_GET_CUR_ID,
       "FA0M",
       {SCALAR, V},
       {SCALAR, 0},
       msg("VXP_dmf_get_cur_id")},
      {"set_all_file_mode",
       ONE(VXP_dmf_set_all_file_mode),
       false,
       MW_DMF_SET_ALL_FILE_MODE,
       "F00M",
       VA1,
       {},
       msg("VXP_dmf_set_all_file_mode")},
      {"set_cur_date_seg",
       THREE(VXP_dmf_set_cur_date_seg),
       false,
       MW_DMF_SET_CUR_DATE_SEG,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_set_cur_date_seg")},
      {"get_cur_date_seg",
       THREE(VXP_dmf_get_cur_date_seg),
       false,
       MW_DMF_GET_CUR_DATE_SEG,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_get_cur_date_seg")},
      {"get_next_date_seg",
       THREE(VXP_dmf_get_next_date_seg),
       false,
       MW_DMF_GET_NEXT_DATE_SEG,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_get_next_date_seg")},
      {"get_prev_date_seg",
       THREE(VXP_dmf_get_prev_date_seg),
       false,
       MW_DMF_GET_PREV_DATE_SEG,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_get_prev_date_seg")},
      {"get_first_date_seg",
       THREE(VXP_dmf_get_first_date_seg),
       false,
       MW_DMF_GET_FIRST_DATE_SEG,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_get_first_date_seg")},
      {"get_last_date_seg",
       THREE(VXP_dmf_get_last_date_seg),
       false,
       MW_DMF_GET_LAST_DATE_SEG,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_get_last_date_seg")},
      {"get_date_seg_pos",
       THREE(VXP_dmf_get_date_seg_pos),
       false,
       MW_DMF_GET_DATE_SEG_POS,
       "F--M",
       VA,
       {},
       msg("VXP_dmf_get_date_seg_pos")},
      {"get_date_seg_amount",
       ONE(VXP_dmf_get_date_seg_amount),
       false,
       MW_DMF_GET_DATE_SEG_AMOUNT,
       "F--M",
       VA1,
       {},
       msg("VXP_dmf_get_date_seg_amount")},
      {"ds_set_cur_file",
       ONE(VXP_dmf_ds_set_cur_file),
       true,
       MW_DMF_DS_SET_CUR_FILE,
       "F00M",
       VA1,
       {},
       msg("VXP_dmf_set_cur_file")},
      {"ds_get_cur_file",
       NAMED(VXP_dmf_ds_get_cur_file),
       false,
       MW_DMF_DS_GET_CUR_FILE,
       "FDDM",
       VNA2,
       {},
       msg("VXP_dmf_get_cur_file")},
      {"ds_get_next_file",
       NAMED(VXP_dmf_ds_get_next_file),
       false,
       MW_DMF_DS_GET_NEXT_FILE,
       "FDDM",
       VNA2,
       {},
       msg("VXP_dmf_get_next_file")},
      {"ds_get_prev_file",
       NAMED(VXP_dmf_ds_get_prev_file),
       false,
       MW_DMF_DS_GET_PREV_FILE,
       "FDDM",
       VNA2,
       {},
       msg("VXP_dmf_get_prev_file")},
      {"ds_get_first_file",
       NAMED(VXP_dmf_ds_get_first_file),
       false,
       MW_DMF_DS_GET_FIRST_FILE,
       "FDDM",
       VNA2,
       {},
       msg("VXP_dmf_get_first_file")},
      {"ds_get_last_file",
       NAMED(VXP_dmf_ds_get_last_file),
       false,
       MW_DMF_DS_GET_LAST_FILE,
       "FDDM",
       VNA2,
       {},
       msg("VXP_dmf_get_last_file")},
      {"ds_is_first_file",
       ONE(VXP_dmf_ds_is_first_file),
       false,
       MW_DMF_DS_IS_FIRST_FILE,
       "F00M",
       VA1,
       {},
       msg("VXP_dmf_is_first_file")},
      {"ds_is_last_file",
       ONE(VXP_dmf_ds_is_last_file),
       false,
       MW_DMF_DS_IS_LAST_FILE,
       "F00M",
       VA1,
       {},
       msg("VXP_dmf_is_last_file")},
      {"ds_get_file_pos",
       ONE(VXP_dmf_ds_get_file_pos),
       true,
       MW_DMF_DS_GET_FILE_POS,
       "F00M",
       VA1,
       {},
       msg("VXP_dmf_get_file_pos")},
      {"del_dir", ONE(VXP_dmf_del_dir), false, MW_DMF_DEL_DIR, "F00M", VA1, {}, msg("VXP_dmf_del_dir")},
      {"ds_get_cur_id",
       ONLY(VXP_dmf_ds_get_cur_id),
       false,
       MW_DMF_DS_GET_CUR_ID,
       "F00M",
       {SCALAR, V},
       {},
       msg("VXP_dmf_get_cur_id")},
      {"ds_del_dir",
       THREE(VXP_dmf_ds_del_dir),
       false,
       MW_DMF_DS_DEL_DIR,
       "F00M",
       VA,
       {},
       msg("VXP_dmf_del_dir")},
      {"get_first_dir",
       NAMED(VXP_dmf_get_first_dir),
       false,
       MW_DMF_GET_FIRST_DIR,
       "FddM",
       VNA2,
       {},
       msg("VXP_dmf_get_first_dir")},
      {"dir_cmd71",
       NAMED(VXP_dmf_dir_cmd71),
       false,
       MW_DMF_GET_NEXT_DIR,
       "FddM",
       VNA2,
       {},
       msg("VXP_dmf_get_first_dir")},
      {"dir_cmd72",
       NAMED(VXP_dmf_dir_cmd72),
       false,
       MW_DMF_GET_PREV_DIR,
       "FddM",
       VNA2,
       {},
       msg("VXP_dmf_get_first_dir")},
      {"dir_cmd73",
       NAMED(VXP_dmf_dir_cmd73),
       false,
       MW_DMF_GET_LAST_DIR,
       "FddM",
       VNA2,
       {},
       msg("VXP_dmf_get_first_dir")},
      {"dir_cmd74",
       NAMED(VXP_dmf_dir_cmd74),
       false,
       MW_DMF_GET_CUR_DIR,
       "FddM",
       VNA2,
       {},
       msg("VXP_dmf_get_first_dir")},
      {"dir_cmd75",
       [](int32_t v) { return VXP_dmf_dir_cmd75(v, name_buf); },
       false,
       MW_DMF_SET_CUR_DIR,
       "FddM",
       {V, N},
       {},
       msg("VXP_dmf_get_first_dir")},
      {"dir_cmd76", ONLY(VXP_dmf_dir_cmd76), false, MW_DMF_GET_TOTAL_DIRS, "F00-", {SCALAR, V}, {}, nullptr},
      {"check_chapter",
       ONE(VXP_dmf_check_chapter),
       false,
       MW_DMF_CHECK_CHAPTER,
       "FA0M",
       VA1,
       {SCALAR, A1},
       msg("VXP_dmf_check_chapter")},
  };
  ASSERT_EQ(mwtest::run([&] {
              register_recorders();
              // The slot comes before the configuration and the calls because an instance is found
              // by the active drive together with the vrtype.
              set_slot(0);
              configure_all();
              check_rows(rows);
            }),
            0);
}

// The same check for the dmf_ calls, followed by the calls for temporary and split files, whose
// dispatch does not fit the table.
TEST(MwDmf, EachFrontEndCallSendsItsRecordForEachBinding)
{
  // The messages of these calls print the vrtype in decimal with no space before the bracket,
  // unlike those msg builds, so they need a format of their own.
  auto front = [](const char *call) {
    static std::vector<std::string> keep;
    keep.push_back(std::string(call) + ": invalid vrtype(%d)");
    return keep.back().c_str();
  };
  // The two kinds can receive different parts of one call: for dmf_del_obj the DCF record takes
  // the third argument and the AVCHD record the second. The calls marked "-AMM" have no DCF
  // command and report the dummy binding as invalid too.
  const std::vector<row> rows = {
      {"dmf_create_file",
       [](int32_t v) { return dmf_create_file(v, A1, name_buf, A3, A4); },
       false,
       MW_DMF_CREATE_FILE,
       "FADM",
       {V, A1, N, A3, A4LOW},
       {N, A3, A1, A4},
       front("dmf_create_file")},
      {"dmf_merge_file",
       TWO(dmf_merge_file),
       false,
       MW_DMF_MERGE_FILE,
       "FA0M",
       {V, A1, A2},
       {V, A1, A2},
       front("dmf_merge_file")},
      {"dmf_add_obj",
       ONE(dmf_add_obj),
       false,
       MW_DMF_ADD_OBJ,
       "FA0M",
       {V, A1},
       {SCALAR, A1},
       front("dmf_add_obj")},
      {"dmf_del_obj",
       THREE(dmf_del_obj),
       false,
       MW_DMF_DEL_OBJ,
       "FA0M",
       {V, A1, A3},
       {A1, A2},
       front("dmf_del_obj")},
      {"dmf_del_all_object",
       ONE(dmf_del_all_object),
       false,
       MW_DMF_DEL_ALL_OBJECT,
       "FA0M",
       {V, A1},
       {SCALAR, A1},
       front("dmf_del_all_object")},
      {"dmf_get_segment_num",
       ONE(dmf_get_segment_num),
       false,
       MW_DMF_GET_SEGMENT_NUM,
       "FA0M",
       {V, A1},
       {SCALAR, A1},
       front("dmf_get_segment_num")},
      {"dmf_del_all_date_seg",
       ONLY(dmf_del_all_date_seg),
       false,
       MW_DMF_DEL_ALL_DATE_SEG,
       "FM0M",
       {SCALAR, V},
       {},
       front("dmf_del_all_date_seg")},
      {"dmf_del_date_seg",
       ONE(dmf_del_date_seg),
       false,
       MW_DMF_DEL_DATE_SEG,
       "FM0M",
       {V, A1},
       {},
       front("dmf_del_date_seg")},
      {"dmf_divide_file",
       TWO(dmf_divide_file),
       false,
       MW_DMF_DIVIDE_FILE,
       "-AMM",
       {},
       {A1, A2, 0},
       front("dmf_divide_file")},
      {"dmf_modify_file",
       THREE(dmf_modify_file),
       false,
       MW_DMF_MODIFY_FILE,
       "-AMM",
       {},
       {A1, A2, A3, 0},
       front("dmf_modify_file")},
      {"dmf_get_thumb_blockinfo",
       [](int32_t v) { return dmf_get_thumb_blockinfo(v, A1, A2, A3, A4); },
       false,
       MW_DMF_GET_THUMB_BLOCKINFO,
       "-AMM",
       {},
       {A1, A2, A3, A4},
       front("dmf_get_thumb_blockinfo")},
  };
  int tmp_rc = 0, split_rc = 0, check_rc = 0;
  std::string tmp_name;
  std::vector<got> tmp_log, split_log;
  ASSERT_EQ(mwtest::run([&] {
              register_recorders();
              set_slot(0);
              configure_all();
              check_rows(rows);
              // The temporary files and the split files are dispatched by
              // the movie root (entry 2, AVCHD here) whatever the first word.
              copy_words = 3;
              log.clear();
              // Vrtype 0 is on the first DCF, yet implementation 1 must answer, because entry 2 of
              // the map picks the binding.
              tmp_rc = dmf_get_tmp_file(0, A1, name_buf);
              tmp_log = log;
              copy_words = 4;
              log.clear();
              // Here the two choices part: vrtype 1 leads to the second DCF, id 2, while entry 2
              // gives the record its AVCHD form of four words.
              split_rc = dmf_get_split_file(1, A1, name_buf, A3, A4);
              split_log = log;
              // With the movie root on the dummy the temp file is "A:\DUMMY".
              dmf_vrtype_map[2] = DMF_ID_DUMMY;
              log.clear();
              memset(name_buf, 0, sizeof name_buf);
              // Vrtype 5 was not configured, and the call still has to succeed, since the dummy in
              // entry 2 decides.
              check_rc = dmf_check_tmp_file(5, A1, name_buf);
              tmp_name = wstr(name_buf);
              EXPECT_TRUE(log.empty());
              dmf_vrtype_map[2] = DMF_ID_UNSET;
              EXPECT_EQ(dmf_get_tmp_file(0, A1, name_buf), -1);
            }),
            0);
  ASSERT_EQ(tmp_log.size(), 1u);
  EXPECT_EQ(tmp_log[0].impl, 1);  // the instance of vrtype 2
  EXPECT_EQ(tmp_log[0].cmd, MW_DMF_GET_TMP_FILE);
  // The first word of the record is the 0 of the caller, not the 2 of the entry that dispatched
  // it.
  EXPECT_EQ(tmp_log[0].words, (std::vector<int32_t>{0, A1, w(name_buf)}));
  EXPECT_EQ(tmp_rc, func_result);
  ASSERT_EQ(split_log.size(), 1u);
  EXPECT_EQ(split_log[0].impl, 2);  // found with its own vrtype, formed by entry 2
  EXPECT_EQ(split_log[0].cmd, MW_DMF_GET_SPLIT_FILE);
  EXPECT_EQ(split_log[0].words, (std::vector<int32_t>{A1, w(name_buf), A3, A4}));
  EXPECT_EQ(split_rc, func_result);
  EXPECT_EQ(check_rc, 0);
  EXPECT_EQ(tmp_name, "A:\\DUMMY");
  EXPECT_NE(mwtest::ring().find("dmf_get_tmp_file: invalid media_type"), std::string::npos);
}

// Covers three refusals: an id variable with a wrong starting value, an init that fails, and one
// DCF registration too many.
TEST(MwDmf, RegistrationChecksTheIdVariableAndKeepsWhatInitAccepts)
{
  int bad = 0, refused = 0, third_dcf = 0;
  const void *stored = nullptr;
  ASSERT_EQ(mwtest::run([&] {
              int32_t id = 5;
              bad = mw_dmf_register_ops(&rec_ops<0>, &id);
              // Its init writes a usable id before failing, so the test can tell whether a refused
              // table is stored under that id all the same.
              static const mw_dmf_ops_t refusing = {[](int32_t *v) {
                                                      *v = 1;
                                                      return -3;
                                                    },
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr,
                                                    nullptr};
              // Back to the unregistered mark; with the 5 still in place the call would be turned
              // down before init runs.
              id = 0xff;
              refused = mw_dmf_register_ops(&refusing, &id);
              // Slot 1 is the one the refused init claimed. It has to be read before mw_init,
              // which fills that slot with a real implementation.
              stored = mw_ctx.dmf[1];
              // Start-up's registrations, then a third DCF id variable.
              mw_init();
              int32_t third = 0xff;
              third_dcf = mw_dmf_register_ops(&dmf_dcf_ops, &third);
            }),
            0);
  EXPECT_EQ(bad, -1);
  EXPECT_NE(mwtest::ring().find("mw_dmf_register: Invalid DMF id: 5"), std::string::npos);
  // The code of the failing init reaches the caller unchanged, unlike the -1 of the manager's own
  // check.
  EXPECT_EQ(refused, -3);
  EXPECT_EQ(stored, nullptr);
  // Start-up leaves id 1 in the first variable and ids 0 and 2 in the other two. Both DCF ids are
  // then taken, which is why the third DCF registration below gets -1.
  EXPECT_EQ(mw_dmf_ids[0], 1);
  EXPECT_EQ(mw_dmf_ids[1], 0);
  EXPECT_EQ(mw_dmf_ids[2], 2);
  EXPECT_EQ(third_dcf, -1);
}

// Walks the instance table from empty to full. The steps depend on one another: the positions in
// use go 0, 4, 5, 17, 20, and the expected indexes and refusals follow from these numbers.
TEST(MwDmf, InstanceTableLimitsAndTheFind)
{
  struct result {
    int before_config, vr3_dcf, vr3_avchd, map3, map0, twenty_first, four_into_three, bad_id;
    int later_wins, other_drive, no_slot, op3, op_out_of_range, op_unset;
    std::vector<int32_t> op_words;
    uint16_t cur_letter;
  } r{};
  ASSERT_EQ(mwtest::run([&] {
              register_recorders();
              set_slot(2);  // drive C
              // The recorders are registered, but no vrtype has been bound yet, so there is
              // nothing to find.
              r.before_config = mw_dmf_find(dmf_cur_drive, 0);
              // vrtype 3 on a DCF id fills four positions and sets entry 3 only.
              dmf_instance_t req = {'C', 0, 3, 2, 0};
              // A request lists the drive letter, a zero, the vrtype, the implementation id and
              // the settings word. The index variable receives the first position the instance
              // got.
              int32_t index = -1;
              r.vr3_dcf = mw_dmf_create_instance(&req, &index);
              EXPECT_EQ(index, 0);
              r.map3 = dmf_vrtype_map[3];
              r.map0 = dmf_vrtype_map[0];
              req = {'C', 0, 3, 1, 0};
              r.vr3_avchd = mw_dmf_create_instance(&req, &index);
              // The DCF request before took positions 0 to 3, so the next free one is 4.
              EXPECT_EQ(index, 4);
              // Two instances for drive C and vrtype 3: the later one answers.
              r.later_wins = mw_dmf_find(dmf_cur_drive, 3);
              r.cur_letter = dmf_cur_drive[0];
              uint16_t d_drive[] = {'D', ':', 0};
              // The vrtype matches two instances, but both belong to drive C, so the drive is part
              // of the match.
              r.other_drive = mw_dmf_find(d_drive, 3);
              // Instance op 3 on instance 0 gets its two words.
              int32_t two[2] = {21, 22};
              log.clear();
              // Position 0 belongs to id 2, whose rec_op answers 30 + 2 = 32.
              r.op3 = mw_dmf_instance_op3(0, two);
              r.op_words = log.empty() ? std::vector<int32_t>{} : log[0].words;
              // The valid positions are 0 to 19. 20 lies just past the table, while 19 on the next
              // call lies inside it but is still empty; both give -1.
              r.op_out_of_range = mw_dmf_instance_op3(20, two);
              r.op_unset = mw_dmf_instance_op4(19, two);
              // Fill to 17, then a four-position create does not fit.
              for (int i = 5; i < 17; i++) {
                // One position per request: 12 requests on top of the 5 positions in use make 17.
                req = {'L', 0, 0, 0, 0};
                ASSERT_EQ(mw_dmf_create_instance(&req, &index), 0);
              }
              req = {'I', 0, 3, 0, 0};
              // Three positions are left and four are needed. The refusal must take none of them,
              // or the three creates that follow would not all fit.
              r.four_into_three = mw_dmf_create_instance(&req, &index);
              for (int i = 17; i < 20; i++) {
                req = {'L', 0, 1, 0, 0};
                ASSERT_EQ(mw_dmf_create_instance(&req, &index), 0);
              }
              req = {'L', 0, 1, 0, 0};
              r.twenty_first = mw_dmf_create_instance(&req, &index);
              req = {'L', 0, 1, 3, 0};
              // The table is full by now, yet the message must name the bad id, which shows that
              // the id is checked before the room.
              r.bad_id = mw_dmf_create_instance(&req, &index);
              int32_t none = -1;
              ASSERT_EQ(mw_sys_cmd_set_active_slot(&none), 0);
              r.no_slot = mw_dmf_find(dmf_cur_drive, 0);
            }),
            0);
  std::string ring = mwtest::ring();
  EXPECT_EQ(r.before_config, -1);
  EXPECT_EQ(r.vr3_dcf, 0);
  EXPECT_EQ(r.map3, 2);
  EXPECT_EQ(r.map0, DMF_ID_UNSET);
  EXPECT_EQ(r.vr3_avchd, 0);
  EXPECT_EQ(r.later_wins, 1);
  EXPECT_EQ(r.cur_letter, 'C');
  EXPECT_EQ(r.other_drive, -1);
  EXPECT_EQ(r.op3, 32);
  EXPECT_EQ(r.op_words, (std::vector<int32_t>{21, 22}));
  EXPECT_EQ(r.op_out_of_range, -1);
  EXPECT_EQ(r.op_unset, -1);
  EXPECT_EQ(r.four_into_three, -1) << "four positions do not fit into three";
  EXPECT_EQ(r.twenty_first, -1);
  // One line for the request that needed four positions and one for the twenty-first; the bad id
  // adds none.
  EXPECT_EQ(count(ring, "Too many MW dmf instance were created."), 2u);
  EXPECT_EQ(r.bad_id, -1);
  EXPECT_NE(ring.find("Invalid DMF implementation -- 3"), std::string::npos);
  EXPECT_LT(r.no_slot, 0);
}

// Shows which implementations hear a command meant for a kind and not for one instance, first with
// just a DCF configured and then with AVCHD added.
TEST(MwDmf, BroadcastsReachTheImplementationsInUse)
{
  std::vector<got> dcf_only, both, dcf_cmds, config_log, avchd_config_log;
  ASSERT_EQ(mwtest::run([&] {
              register_recorders();
              set_slot(0);
              uint16_t root[] = {'A', ':', 0};
              // The set-root parameter is the address of a string and no record, so it is logged
              // as the bare value.
              copy_words = -1;
              // Configuring the first DCF sends no set-root: it is found
              // under id 0 and left to the storage's root selection.
              log.clear();
              ASSERT_EQ(VXP_config_dmf(0, 0, 0x1000), 0);
              config_log = log;
              log.clear();
              (void)mw_dmf_set_root(2, root);
              (void)mw_dmf_cmd(MW_DMF_SET_INTERNAL_STORAGE, 1, 9);
              // Both commands reached id 0 although they were sent with 2 and 1, so the number
              // given does not pick the receiver for these.
              dcf_only = log;
              log.clear();
              ASSERT_EQ(VXP_config_dmf(1, 2, 0x1002), 0);
              avchd_config_log = log;
              log.clear();
              // Two implementations are called now, and the caller still gets one result, the
              // recorders' own.
              EXPECT_EQ(mw_dmf_set_root(0, root), func_result);
              both = log;
              log.clear();
              // These stay with the DCF although id 1 is given and AVCHD is in use: three
              // commands, three log entries, all from id 0.
              for (uint32_t c : {MW_DMF_SET_CONFIG, MW_DMF_GET_CONFIG, MW_DMF_GET_STATE})
                (void)mw_dmf_cmd(c, 1, 4);
              dcf_cmds = log;
              EXPECT_EQ(mw_dmf_cmd(MW_DMF_NO_OP, 0, 0), 0);
              EXPECT_EQ(mw_dmf_cmd(MW_DMF_GET_NEXT_FILE, 3, 0), -1) << "no implementation under id 3";
            }),
            0);
  EXPECT_TRUE(config_log.empty());
  ASSERT_EQ(dcf_only.size(), 2u);
  EXPECT_EQ(dcf_only[0].impl, 0);
  EXPECT_EQ(dcf_only[0].cmd, MW_DMF_SET_ROOT);
  EXPECT_EQ(dcf_only[1].impl, 0);
  EXPECT_EQ(dcf_only[1].cmd, MW_DMF_SET_INTERNAL_STORAGE);
  EXPECT_EQ(dcf_only[1].words, std::vector<int32_t>{9});
  // The AVCHD configuration's set-root goes to both kinds in use.
  ASSERT_EQ(avchd_config_log.size(), 2u);
  EXPECT_EQ(avchd_config_log[0].impl, 0);
  EXPECT_EQ(avchd_config_log[1].impl, 1);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].impl, 0);
  EXPECT_EQ(both[1].impl, 1);
  ASSERT_EQ(dcf_cmds.size(), 3u);
  for (const got &g : dcf_cmds)
    EXPECT_EQ(g.impl, 0);
}

// Collects each outcome while the configuration changes step by step, and checks them after the
// run. The order matters, because later steps rely on the map that earlier ones left.
TEST(MwDmf, ConfigurationEdgesAndTheDummyBinding)
{
  struct result {
    int avchd_on_0, bad_stype, dummy_cfg, first_file, first_file_no_slot, check_cor_1, check_cor_0, maker_dcf,
        sort_dcf, sort_avchd;
    int32_t map_after_bad[4];
    uint16_t maker;
    std::string name;
    size_t creates_after_dummy;
    std::vector<got> sort_log;
  } r{};
  ASSERT_EQ(mwtest::run([&] {
              register_recorders();
              set_slot(0);
              // The list is global and may hold entries from other tests.
              creates.clear();
              r.avchd_on_0 = VXP_config_dmf(1, 0, 0);
              r.bad_stype = VXP_config_dmf(4, 0, 0);
              // Copied at once, before the dummy configuration writes to the map, to show that the
              // two refused calls left all four entries unset.
              memcpy(r.map_after_bad, dmf_vrtype_map, sizeof r.map_after_bad);
              r.dummy_cfg = VXP_config_dmf(3, 3, 0);
              // The dummy needs no instance. The count also covers the two refused configurations,
              // so none of the three calls may reach a create.
              r.creates_after_dummy = creates.size();
              uint16_t name[32] = {};
              r.first_file = VXP_dmf_get_first_file(0, name, 32);
              r.name = wstr(name);
              int32_t none = -1;
              ASSERT_EQ(mw_sys_cmd_set_active_slot(&none), 0);
              // Even the dummy path needs an active drive. The name was copied out beforehand, so
              // this call cannot disturb the comparison.
              r.first_file_no_slot = VXP_dmf_get_first_file(0, name, 32);
              set_slot(0);
              // Configured for vrtype 3, the DCF answers the calls on vrtype 0 and 2 below as
              // well.
              ASSERT_EQ(VXP_config_dmf(0, 3, 0x1000), 0);
              copy_words = 4;
              // The check turns the answer around: 1 from the implementation becomes 0 for the
              // caller, and 0 becomes -1.
              func_result = 1;
              r.check_cor_1 = VXP_dmf_check_cor_file(0, A1, name, A3, A4);
              func_result = 0;
              r.check_cor_0 = VXP_dmf_check_cor_file(0, A1, name, A3, A4);
              // Restored because the sort-mode check below and the other tests expect 7.
              func_result = 7;
              // A value no call writes here, so it shows that a refused maker-id query leaves the
              // caller's variable alone.
              r.maker = 0xabcd;
              r.maker_dcf = VXP_dmf_get_maker_id(2, &r.maker);
              copy_words = 2;
              log.clear();
              r.sort_dcf = VXP_dmf_set_date_sort_mode(1, 'D');
              r.sort_log = log;
              // Set directly in the map so that just entry 3, which this call goes by, changes.
              // With AVCHD there or nothing at all, the answer is -1.
              dmf_vrtype_map[3] = DMF_ID_AVCHD;
              r.sort_avchd = VXP_dmf_set_date_sort_mode(1, 'D');
              dmf_vrtype_map[3] = DMF_ID_UNSET;
              EXPECT_EQ(VXP_dmf_set_date_sort_mode(1, 'D'), -1);
            }),
            0);
  std::string ring = mwtest::ring();
  EXPECT_EQ(r.avchd_on_0, -1);
  EXPECT_EQ(r.bad_stype, -1);
  EXPECT_NE(ring.find("VXP_config_dmf: invalid stype (0x4)"), std::string::npos);
  for (int32_t e : r.map_after_bad)
    EXPECT_EQ(e, DMF_ID_UNSET);
  EXPECT_EQ(r.dummy_cfg, 0);
  EXPECT_EQ(r.creates_after_dummy, 0u);
  EXPECT_EQ(r.first_file, 0);
  EXPECT_EQ(r.name, "A:\\DUMMY");
  EXPECT_EQ(r.first_file_no_slot, -1);
  EXPECT_EQ(r.check_cor_1, 0);
  EXPECT_EQ(r.check_cor_0, -1);
  EXPECT_EQ(r.maker_dcf, -1);
  EXPECT_EQ(r.maker, 0xabcd);
  EXPECT_EQ(r.sort_dcf, func_result);
  ASSERT_EQ(r.sort_log.size(), 1u);
  EXPECT_EQ(r.sort_log[0].cmd, MW_DMF_SET_DATE_SORT_MODE);
  EXPECT_EQ(r.sort_log[0].words, (std::vector<int32_t>{1, 'D'}));
  EXPECT_EQ(r.sort_avchd, -1);
  EXPECT_NE(ring.find("VXP_dmf_set_date_sort_mode: invalid ROOT"), std::string::npos);
}

// A DCF root description: root path, customer folder (default), free name, prefix.
const uint16_t DCF_FREE[] = {'M', 'E', 'D', 'I', 'A', 0}, DCF_PREFIX[] = {'V', 'E', 'X', 'I', 0};
// The addresses are cut to 32-bit words, so the strings they name must outlive each use of the
// description, which is why they stand at file scope.
const uint32_t DCF_DESC[4] = {0, 0, uint32_t(uintptr_t(DCF_FREE)), uint32_t(uintptr_t(DCF_PREFIX))};

// The implementations start-up registers: the AVCHD one keeps the maker
// settings; the DCF one refuses a root type past 3; DBOS has none.
TEST(MwDmf, StartUpImplementationsAnswerTheirSettings)
{
  struct result {
    int set_id, get_id, get_code, set_storage, root, dcf_wrong_type, dbos, dbos_op;
    uint16_t default_id, id, code;
  } r{};
  ASSERT_EQ(mwtest::run([&] {
              mw_init();
              set_slot(0);
              // Real addresses are needed from here on, because the real implementations read
              // their settings, unlike the recorders.
              ASSERT_EQ(VXP_config_dmf(0, 0, uint32_t(uintptr_t(DCF_DESC))), 0);
              static const uint16_t SUFFIX[] = {'s', 'm', 'a', 'l', 'l', 0};
              // Static, like the suffix it points to, so that both stay valid after the
              // configuration call has returned.
              static const avchd_settings_t AVCHD_SETTINGS = {{0, 0, 0}, SUFFIX, {0, 0}, 0, {0, 0, 0}};
              ASSERT_EQ(VXP_config_dmf(1, 2, uint32_t(uintptr_t(&AVCHD_SETTINGS))), 0);
              // Read before the first set, so that it shows the value the implementation starts
              // with.
              ASSERT_EQ(VXP_dmf_get_maker_id(2, &r.default_id), 0);
              // One digit too many for 16 bits: just the low half is kept, so 0x12345 reads back
              // as 0x2345.
              r.set_id = VXP_dmf_set_maker_id(2, 0x12345);
              r.get_id = VXP_dmf_get_maker_id(2, &r.id);
              EXPECT_EQ(VXP_dmf_set_maker_code(2, 0x77), 0);
              r.get_code = VXP_dmf_get_maker_code(2, &r.code);
              r.set_storage = VXP_dmf_set_internal_storage(2, 1);
              uint16_t root[] = {'A', ':', 0};
              r.root = mw_dmf_set_root(0, root);
              dmf_instance_t wrong = {'A', 0, 5, DMF_ID_DCF, uint32_t(uintptr_t(DCF_DESC))};
              // Called on the operations table itself, past the manager, so the refusal of type 5
              // is the DCF's own.
              r.dcf_wrong_type = dmf_dcf_ops.create(&wrong);
              r.dbos = mw_dbos_set_root(root);
              r.dbos_op = mw_dbos_op3(1, 2);
              // Vrtype 0 is configured but on a DCF, so the refusal is silent; vrtype 5 is unset
              // and prints its message. The two counts at the end tell these cases apart.
              EXPECT_EQ(VXP_dmf_set_maker_id(0, 1), -1);
              EXPECT_EQ(VXP_dmf_set_maker_id(5, 1), -1);
            }),
            0);
  std::string ring = mwtest::ring();
  EXPECT_EQ(r.default_id, 0x1122);
  EXPECT_EQ(r.set_id, 0);
  EXPECT_EQ(r.get_id, 0);
  EXPECT_EQ(r.id, 0x2345);
  EXPECT_EQ(r.get_code, 0);
  EXPECT_EQ(r.code, 0x77);
  EXPECT_EQ(r.set_storage, 0);
  // The root selection reaches the AVCHD implementation too, whose scan of
  // A: fails: no medium holds its tree here.
  EXPECT_EQ(r.root, -1);
  EXPECT_EQ(r.dcf_wrong_type, -1);
  EXPECT_NE(ring.find("dmf_dcf_create:Wrong DCF root_type(5)"), std::string::npos);
  EXPECT_EQ(r.dbos, -1);
  EXPECT_EQ(r.dbos_op, -1);
  // One line for the set-root and one for the operation: both calls report the missing
  // implementation as well as returning -1.
  EXPECT_EQ(count(ring, "No DBOS was registered."), 2u);
  EXPECT_EQ(count(ring, "VXP_dmf_set_maker_id: invalid vrtype (0x5)"), 1u);
  EXPECT_EQ(count(ring, "VXP_dmf_set_maker_id: invalid vrtype (0x0)"), 0u);
}
