// I2C (IDC) bus driver: byte steps through the command register, each
// waited for on the event flag that the controller's interrupt sets.
#include "comsvc/idc/idc.h"

#include "comsvc/gpio/gpio.h"
#include "comsvc/irq/irq.h"
#include "comsvc/print/printk.h"
#include "comsvc/rct/rct.h"
#include "platform/bus/io.h"
#include "platform/kernel/itron.h"
#include "chip/idc.h"

namespace {

struct idc_state {
  uint16_t sem;  // 0 before idc_init
  uint16_t flg;
  uint8_t speed;  // speed mode last set
};

idc_state idc;

void reg_write(uint32_t off, uint32_t v) { writel(IDC_BASE + off, v); }

// Shape of one transfer type.
struct layout {
  bool ten_bit;
  int reg_bytes;  // 0, 1 or 2
  bool item16;
};

layout layout_of(int type)
{
  int t = type % IDC_TYPE_10BIT;
  return {type >= IDC_TYPE_10BIT, t < 2 ? 0 : t < 4 ? 1 : 2, (t & 1) != 0};
}

// One transfer: holds the semaphore and the channel selection, runs the
// byte steps and remembers whether any of them failed.
class transfer {
public:
  explicit transfer(int channel)
  {
    ok_ = wai_sem(idc.sem) == E_OK;
    if (!ok_) {
      printk("idc: bus semaphore not taken");
      return;
    }
    held_ = true;
    gpio_config(IDC_CHANNEL_PIN, channel == 0 ? GPIO_MODE_OUTPUT : GPIO_MODE_FUNC);
  }
  ~transfer()
  {
    if (held_)
      sig_sem(idc.sem);
  }
  transfer(const transfer &) = delete;
  transfer &operator=(const transfer &) = delete;

  bool held() const { return held_; }
  int result() const { return ok_ ? 0 : -1; }

  // Writes the command and waits for its interrupt. A step that does not
  // complete is reported and the transfer goes on.
  void step(uint32_t cmd) { start(IDC_CTRL, cmd); }
  // Writes a register that starts a step and waits for its completion.
  void start(uint32_t off, uint32_t v)
  {
    clr_flg(idc.flg, ~IDC_FLG_DONE);  // no completion left from a late step
    reg_write(off, v);
    FLGPTN ptn = 0;
    if (twai_flg(idc.flg, IDC_FLG_DONE, TWF_ORW, &ptn, IDC_STEP_TIMEOUT_MS) != E_OK) {
      printk("IDC bus failure");
      ok_ = false;
    }
  }
  void send(uint32_t cmd, uint8_t byte)
  {
    reg_write(IDC_DATA, byte);
    step(cmd);
  }
  uint8_t receive(uint32_t cmd)
  {
    step(cmd);
    return uint8_t(readl(IDC_BASE + IDC_DATA));
  }
  void stop() { reg_write(IDC_CTRL, IDC_CMD_STOP); }

  void address(const layout &l, uint16_t addr)
  {
    if (!l.ten_bit) {
      send(IDC_CMD_START, uint8_t(addr));
      return;
    }
    send(IDC_CMD_START, uint8_t(IDC_10BIT_PREFIX | ((addr >> 8) & 7)));
    send(IDC_CMD_BYTE, uint8_t(addr));
  }
  void sub_address(const layout &l, uint16_t reg)
  {
    if (l.reg_bytes == 2)
      send(IDC_CMD_BYTE, uint8_t(reg >> 8));
    if (l.reg_bytes >= 1)
      send(IDC_CMD_BYTE, uint8_t(reg));
  }
  void write_items(const layout &l, const uint16_t *buf, int count)
  {
    for (int i = 0; i < count; i++) {
      if (l.item16)
        send(IDC_CMD_BYTE, uint8_t(buf[i] >> 8));
      send(IDC_CMD_BYTE, uint8_t(buf[i]));
    }
  }
  // Every byte is acknowledged but the very last one.
  void read_items(bool item16, uint16_t *buf, int count)
  {
    for (int i = 0; i < count; i++) {
      uint32_t last = i == count - 1 ? IDC_CMD_LAST : IDC_CMD_BYTE;
      if (item16) {
        uint16_t hi = receive(IDC_CMD_BYTE);
        buf[i] = uint16_t((hi << 8) | receive(last));
      } else {
        buf[i] = receive(last);
      }
    }
  }

private:
  bool held_ = false;
  bool ok_ = false;
};

bool args_ok(const char *fn, int channel, int type, const void *buf, int count)
{
  if (idc.sem == 0) {
    printk("%s: idc not initialised", fn);
    return false;
  }
  if (channel < 0 || channel >= IDC_CHANNELS || type < 0 || type > IDC_TYPE_MAX || count < 0 ||
      (count > 0 && !buf)) {
    printk("%s: bad argument", fn);
    return false;
  }
  return true;
}

void restart(int mode)
{
  reg_write(IDC_ENR, IDC_ENR_OFF);
  idc_set_speed(0, mode);
  reg_write(IDC_ENR, IDC_ENR_ON);
}

// Runs one transfer: checks the arguments, takes the bus and selects the
// channel, runs body (transfer, layout of type), then gives the bus back.
// 0, or -1 for a bad argument, a bus not taken or a step that failed.
template <typename Body>
int run_transfer(const char *fn, int channel, int type, const void *buf, int count, Body body)
{
  if (!args_ok(fn, channel, type, buf, count))
    return -1;
  transfer t(channel);
  if (!t.held())
    return -1;
  body(t, layout_of(type));
  return t.result();
}

// The write of idc_write_fifo: address and register bytes, then the items
// in chunks of what the 63-entry FIFO holds.
void write_fifo(transfer &t, const layout &l, uint16_t addr, uint16_t reg, const uint16_t *buf, int count)
{
  reg_write(IDC_FMCTRL, IDC_FMCTRL_START);
  int head = 0;
  if (l.ten_bit) {
    reg_write(IDC_FMDATA, IDC_10BIT_PREFIX | ((addr >> 8) & 7));
    reg_write(IDC_FMDATA, addr & 0xff);
    head = 2;
  } else {
    reg_write(IDC_FMDATA, addr & 0xff);
    head = 1;
  }
  if (l.reg_bytes == 2)
    reg_write(IDC_FMDATA, reg >> 8);
  if (l.reg_bytes >= 1)
    reg_write(IDC_FMDATA, reg & 0xff);
  head += l.reg_bytes;

  // The first chunk shares the FIFO with the address and register bytes.
  int h = head + 1;
  int chunk = l.item16 ? (63 - h) / 2 : 62 - h;
  int i = 0;
  do {
    int n = count - i < chunk ? count - i : chunk;
    for (int k = 0; k < n; k++, i++) {
      if (l.item16)
        reg_write(IDC_FMDATA, buf[i] >> 8);
      reg_write(IDC_FMDATA, buf[i] & 0xff);
    }
    reg_write(IDC_CTRL, IDC_CMD_BYTE);
    t.start(IDC_FMCTRL, i >= count ? IDC_FMCTRL_FINISH : IDC_FMCTRL_SEND);
    reg_write(IDC_CTRL, IDC_CMD_LAST);
    chunk = l.item16 ? 31 : 62;
  } while (i < count);
}

}  // namespace

int idc_init(void)
{
  T_CSEM csem = {TA_TFIFO, 1, 1};
  ER_ID sem = acre_sem(&csem);
  T_CFLG cflg = {TA_CLR, 0};
  ER_ID flg = acre_flg(&cflg);
  if (sem <= 0 || flg <= 0) {
    printk("idc_init: cannot create the semaphore (%d) or the flag (%d)", sem, flg);
    if (sem > 0)
      del_sem(sem);
    if (flg > 0)
      del_flg(flg);
    return -1;
  }
  idc.sem = uint16_t(sem);
  idc.flg = uint16_t(flg);

  irq_config_type(IDC_IRQ_LINE, IRQ_TYPE_EDGE_RISING);
  if (irq_request(IDC_IRQ_LINE, IRQ_OPT_MASK, idc_isr, nullptr) == 0)
    irq_enable_handler(IDC_IRQ_LINE, idc_isr);
  restart(IDC_SPEED_SLOW);
  return 0;
}

int idc_set_speed(int controller, int mode)
{
  if (controller != 0)
    return -1;
  uint32_t d = mode == IDC_SPEED_NORMAL ? 400000u : mode == IDC_SPEED_SLOW ? 40000u : 1600000u;
  uint32_t apb = get_apb_freq();
  // Rounded half up; a clock below half the divisor gives prescaler 0.
  uint32_t q = uint32_t((uint64_t(apb) + d / 2) / d);
  uint32_t prescaler = (q ? q - 1 : 0) & 0xffffu;
  reg_write(IDC_PSLL, prescaler & 0xff);
  reg_write(IDC_PSLH, prescaler >> 8);
  idc.speed = uint8_t(mode);
  return 0;
}

int idc_write(int channel, int type, uint16_t addr, uint16_t reg, const uint16_t *buf, int count)
{
  return run_transfer("idc_write", channel, type, buf, count, [&](transfer &t, const layout &l) {
    t.address(l, addr);
    t.sub_address(l, reg);
    t.write_items(l, buf, count);
    t.stop();
  });
}

int idc_read(int channel, int type, uint16_t addr, uint16_t reg, uint16_t *buf, int count)
{
  return run_transfer("idc_read", channel, type, buf, count, [&](transfer &t, const layout &l) {
    t.address(l, uint16_t(addr - 1));
    t.sub_address(l, reg);
    t.address(l, addr);  // repeated START with the read address
    t.read_items(l.item16, buf, count);
    t.stop();
  });
}

int idc_read_nosub(int channel, int type, uint16_t addr, uint16_t *buf, int count)
{
  return run_transfer("idc_read_nosub", channel, type, buf, count, [&](transfer &t, const layout &l) {
    t.address(l, addr);
    t.read_items(l.item16, buf, count);
    t.stop();
  });
}

int idc_read_ddc(int channel, uint8_t segment, uint8_t offset, uint16_t *buf, int count)
{
  return run_transfer("idc_read_ddc", channel, IDC_TYPE_NOREG_8, buf, count,
                      [&](transfer &t, const layout &l) {
                        uint8_t saved = idc.speed;
                        restart(IDC_SPEED_SLOW);
                        t.address(l, IDC_DDC_SEGMENT);
                        t.send(IDC_CMD_BYTE, segment);
                        t.address(l, IDC_DDC_EDID);
                        t.send(IDC_CMD_BYTE, offset);
                        t.address(l, IDC_DDC_EDID | IDC_ADDR_READ);
                        t.read_items(false, buf, count);
                        t.stop();
                        restart(saved);
                      });
}

int idc_write_fifo(int channel, int type, uint16_t addr, uint16_t reg, const uint16_t *buf, int count)
{
  return run_transfer("idc_write_fifo", channel, type, buf, count,
                      [&](transfer &t, const layout &l) { write_fifo(t, l, addr, reg, buf, count); });
}

void idc_isr(void *)
{
  iset_flg(idc.flg, IDC_FLG_DONE);
  irq_ack(IDC_IRQ_LINE, 1);
}
