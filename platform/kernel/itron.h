// uITRON 4.0 kernel services as the firmware calls them.
//
// This is the host's stand-in for the chip's real-time kernel: the same
// service calls, types, attributes and error codes, run on one virtual CPU
// (see vcpu.h). Calls from the wrong context fail with E_CTX.
//
// Contexts:
// - Handlers (interrupt, cyclic, alarm) are task-independent: sns_ctx() is
//   TRUE and only the i-services, sns_*, ref_*, get_tim and ena_int/dis_int
//   work there; every other service gives E_CTX.
// - The i-services are accepted from tasks as well (same effect as their
//   task forms).
// - A service that may wait gives E_CTX from a handler, with the CPU locked
//   or with dispatching disabled (its polling form, TMO_POL, is fine there).
//   Services that do not wait stay callable under loc_cpu; the dispatch they
//   cause waits for unl_cpu.
// - The init table of kernel_boot runs in kernel-start context: sns_ctx()
//   is TRUE, the services that do not wait work (cre_*, act_tsk, def_inh,
//   i-services), get_tid gives E_CTX.
// - Called from a host thread that is not on the virtual CPU, every
//   service gives E_CTX.
//
// Time: one tick is 1 ms and kernel time moves only through isig_tim. A
// time-out, delay or alarm of T ms, or the first activation of a cyclic
// handler T ms ahead, falls on the (T+1)th tick from the call: at least T
// ms, wherever inside a tick the call was made. Cyclic handlers then run
// every cyctim ticks exactly; their phase counts from creation.
//
// Variable pools: first fit. A getter takes a block at once when one fits
// (even while others wait) and waits otherwise; releases serve the waiters
// from the head of the queue, the first that does not fit stopping the
// serving. A size larger than the whole pool could ever give is E_PAR.
#pragma once

#include <stdint.h>
#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Data types ------------------------------------------------------------
typedef int8_t B;
typedef int16_t H;
typedef int32_t W;
typedef uint8_t UB;
typedef uint16_t UH;
typedef uint32_t UW;
typedef int64_t D;
typedef uint64_t UD;
typedef int8_t VB;
typedef int16_t VH;
typedef int32_t VW;
typedef void *VP;
typedef void (*FP)(void);
typedef int INT;
typedef unsigned int UINT;
typedef int BOOL;
typedef INT FN;
typedef INT ER;
typedef INT ID;
typedef UINT ATR;
typedef UINT STAT;
typedef UINT MODE;
typedef INT PRI;
typedef UINT SIZE;
typedef INT TMO;
typedef UINT RELTIM;
typedef intptr_t VP_INT;
typedef INT ER_BOOL;
typedef INT ER_ID;
typedef INT ER_UINT;
typedef UINT FLGPTN;
typedef UINT INTNO;
typedef UINT EXCNO;
typedef UINT INHNO;

// System time in milliseconds: 48 bits, upper 16 in utime, lower 32 in ltime.
typedef struct t_systim {
  H utime;
  UW ltime;
} SYSTIM;

static_assert(sizeof(VP) == 4, "the firmware is built for a 32-bit target");

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif
#define NADR ((VP)-1)

// ---- Error codes -----------------------------------------------------------
#define E_OK 0
#define E_SYS (-5)
#define E_NOSPT (-9)
#define E_RSFN (-10)
#define E_RSATR (-11)
#define E_PAR (-17)
#define E_ID (-18)
#define E_CTX (-25)
#define E_MACV (-26)
#define E_OACV (-27)
#define E_ILUSE (-28)
#define E_NOMEM (-33)
#define E_NOID (-34)
#define E_OBJ (-41)
#define E_NOEXS (-42)
#define E_QOVR (-43)
#define E_RLWAI (-49)
#define E_TMOUT (-50)
#define E_DLT (-51)
#define E_CLS (-52)
#define E_WBLK (-57)
#define E_BOVR (-58)

// ---- Time-outs ---------------------------------------------------------------
#define TMO_POL 0
#define TMO_FEVR (-1)
#define TMO_NBLK (-2)

// ---- Attributes --------------------------------------------------------------
#define TA_NULL 0u
#define TA_HLNG 0x00u
#define TA_ASM 0x01u
#define TA_TFIFO 0x00u  // wait queue in FIFO order
#define TA_TPRI 0x01u   // wait queue in priority order
#define TA_MFIFO 0x00u  // mailbox messages in FIFO order
#define TA_MPRI 0x02u   // mailbox messages in priority order
#define TA_ACT 0x02u    // task started at creation
#define TA_RSTR 0x04u
#define TA_WSGL 0x00u     // event flag: one waiting task
#define TA_WMUL 0x02u     // event flag: several waiting tasks
#define TA_CLR 0x04u      // event flag: cleared when a wait is released
#define TA_INHERIT 0x02u  // mutex: priority inheritance
#define TA_CEILING 0x03u  // mutex: priority ceiling
#define TA_STA 0x02u      // cyclic handler started at creation
#define TA_PHS 0x04u      // cyclic handler keeps its phase

// Event flag wait modes.
#define TWF_ANDW 0x00u
#define TWF_ORW 0x01u

// Object states (ref_*).
#define TTS_RUN 0x01u
#define TTS_RDY 0x02u
#define TTS_WAI 0x04u
#define TTS_SUS 0x08u
#define TTS_WAS 0x0cu
#define TTS_DMT 0x10u

#define TTW_SLP 0x0001u
#define TTW_DLY 0x0002u
#define TTW_SEM 0x0004u
#define TTW_FLG 0x0008u
#define TTW_SDTQ 0x0010u
#define TTW_RDTQ 0x0020u
#define TTW_MBX 0x0040u
#define TTW_MTX 0x0080u
#define TTW_MPF 0x2000u
#define TTW_MPL 0x4000u

#define TCYC_STP 0x00u
#define TCYC_STA 0x01u
#define TALM_STP 0x00u
#define TALM_STA 0x01u

// Special ids and priorities.
#define TSK_SELF 0
#define TSK_NONE 0
#define TPRI_SELF 0
#define TPRI_INI 0
#define TMIN_TPRI 1
#define TMAX_TPRI 128
#define TMIN_MPRI 1
#define TMAX_MPRI 128

// Configured object limits.
#define TMAX_TSKID 96
#define TMAX_SEMID 96
#define TMAX_FLGID 96
#define TMAX_DTQID 32
#define TMAX_MBXID 32
#define TMAX_MTXID 128
#define TMAX_MPFID 32
#define TMAX_MPLID 32
#define TMAX_CYCID 32
#define TMAX_ALMID 32
#define TMAX_INTNO 127
#define TMAX_EXCNO 7
#define TMAX_ACTCNT 15
#define TMAX_WUPCNT 15
#define TMAX_SUSCNT 15

#define TSZ_DTQ(dtqcnt) ((SIZE)((dtqcnt) * sizeof(VP_INT)))
#define TSZ_MPF(blkcnt, blksz) ((SIZE)((blkcnt) * (((blksz) + 3u) & ~3u)))

// ---- Creation and reference packets ------------------------------------------
typedef struct t_ctsk {
  ATR tskatr;
  VP_INT exinf;
  FP task;  // entry: void task(VP_INT exinf)
  PRI itskpri;
  SIZE stksz;
  VP stk;
} T_CTSK;

typedef struct t_rtsk {
  STAT tskstat;
  PRI tskpri;
  PRI tskbpri;
  STAT tskwait;
  ID wobjid;
  TMO lefttmo;
  UINT actcnt;
  UINT wupcnt;
  UINT suscnt;
} T_RTSK;

typedef struct t_csem {
  ATR sematr;
  UINT isemcnt;
  UINT maxsem;
} T_CSEM;

typedef struct t_rsem {
  ID wtskid;
  UINT semcnt;
} T_RSEM;

typedef struct t_cflg {
  ATR flgatr;
  FLGPTN iflgptn;
} T_CFLG;

typedef struct t_rflg {
  ID wtskid;
  FLGPTN flgptn;
} T_RFLG;

typedef struct t_cdtq {
  ATR dtqatr;
  UINT dtqcnt;
  VP dtq;  // area of TSZ_DTQ(dtqcnt) bytes, or NULL for the kernel's own
} T_CDTQ;

typedef struct t_rdtq {
  ID stskid;
  ID rtskid;
  UINT sdtqcnt;
} T_RDTQ;

// Mailbox messages start with this header, owned by the kernel while queued.
typedef struct t_msg {
  struct t_msg *pk_next;
} T_MSG;

typedef struct t_msg_pri {
  T_MSG msgque;
  PRI msgpri;
} T_MSG_PRI;

typedef struct t_cmbx {
  ATR mbxatr;
  PRI maxmpri;
  VP mprihd;
} T_CMBX;

typedef struct t_rmbx {
  ID wtskid;
  T_MSG *pk_msg;
} T_RMBX;

typedef struct t_cmtx {
  ATR mtxatr;
  PRI ceilpri;
} T_CMTX;

typedef struct t_rmtx {
  ID htskid;
  ID wtskid;
} T_RMTX;

typedef struct t_cmpf {
  ATR mpfatr;
  UINT blkcnt;
  UINT blksz;
  VP mpf;  // pool area, or NULL for the kernel's own
} T_CMPF;

typedef struct t_rmpf {
  ID wtskid;
  UINT fblkcnt;
} T_RMPF;

typedef struct t_cmpl {
  ATR mplatr;
  SIZE mplsz;
  VP mpl;  // pool area (start address), or NULL for the kernel's own
} T_CMPL;

typedef struct t_rmpl {
  ID wtskid;
  SIZE fmplsz;  // total free size
  UINT fblksz;  // largest free block
} T_RMPL;

typedef struct t_ccyc {
  ATR cycatr;
  VP_INT exinf;
  FP cychdr;  // void handler(VP_INT exinf)
  RELTIM cyctim;
  RELTIM cycphs;
} T_CCYC;

typedef struct t_rcyc {
  STAT cycstat;
  RELTIM lefttim;
} T_RCYC;

typedef struct t_calm {
  ATR almatr;
  VP_INT exinf;
  FP almhdr;  // void handler(VP_INT exinf)
} T_CALM;

typedef struct t_ralm {
  STAT almstat;
  RELTIM lefttim;
} T_RALM;

typedef struct t_dinh {
  ATR inhatr;
  FP inthdr;  // void handler(INTNO intno)
} T_DINH;

typedef struct t_dexc {
  ATR excatr;
  FP exchdr;  // void handler(EXCNO excno, void *context)
} T_DEXC;

// ---- Task management -----------------------------------------------------------
ER cre_tsk(ID tskid, const T_CTSK *pk_ctsk);
ER_ID acre_tsk(const T_CTSK *pk_ctsk);
ER del_tsk(ID tskid);
ER act_tsk(ID tskid);
ER iact_tsk(ID tskid);
ER_UINT can_act(ID tskid);
ER sta_tsk(ID tskid, VP_INT stacd);
void ext_tsk(void);
void exd_tsk(void);
ER ter_tsk(ID tskid);
ER chg_pri(ID tskid, PRI tskpri);
ER get_pri(ID tskid, PRI *p_tskpri);
ER ref_tsk(ID tskid, T_RTSK *pk_rtsk);

// ---- Task-dependent synchronisation ----------------------------------------------
ER slp_tsk(void);
ER tslp_tsk(TMO tmout);
ER wup_tsk(ID tskid);
ER iwup_tsk(ID tskid);
ER_UINT can_wup(ID tskid);
ER rel_wai(ID tskid);
ER irel_wai(ID tskid);
ER sus_tsk(ID tskid);
ER rsm_tsk(ID tskid);
ER frsm_tsk(ID tskid);
ER dly_tsk(RELTIM dlytim);

// ---- Semaphores ---------------------------------------------------------------
ER cre_sem(ID semid, const T_CSEM *pk_csem);
ER_ID acre_sem(const T_CSEM *pk_csem);
ER del_sem(ID semid);
ER sig_sem(ID semid);
ER isig_sem(ID semid);
ER wai_sem(ID semid);
ER pol_sem(ID semid);
ER twai_sem(ID semid, TMO tmout);
ER ref_sem(ID semid, T_RSEM *pk_rsem);

// ---- Event flags ----------------------------------------------------------------
ER cre_flg(ID flgid, const T_CFLG *pk_cflg);
ER_ID acre_flg(const T_CFLG *pk_cflg);
ER del_flg(ID flgid);
ER set_flg(ID flgid, FLGPTN setptn);
ER iset_flg(ID flgid, FLGPTN setptn);
ER clr_flg(ID flgid, FLGPTN clrptn);
ER wai_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN *p_flgptn);
ER pol_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN *p_flgptn);
ER twai_flg(ID flgid, FLGPTN waiptn, MODE wfmode, FLGPTN *p_flgptn, TMO tmout);
ER ref_flg(ID flgid, T_RFLG *pk_rflg);

// ---- Data queues ----------------------------------------------------------------
ER cre_dtq(ID dtqid, const T_CDTQ *pk_cdtq);
ER_ID acre_dtq(const T_CDTQ *pk_cdtq);
ER del_dtq(ID dtqid);
ER snd_dtq(ID dtqid, VP_INT data);
ER psnd_dtq(ID dtqid, VP_INT data);
ER ipsnd_dtq(ID dtqid, VP_INT data);
ER tsnd_dtq(ID dtqid, VP_INT data, TMO tmout);
ER fsnd_dtq(ID dtqid, VP_INT data);  // full queue: the oldest entry is dropped
ER ifsnd_dtq(ID dtqid, VP_INT data);
ER rcv_dtq(ID dtqid, VP_INT *p_data);
ER prcv_dtq(ID dtqid, VP_INT *p_data);
ER trcv_dtq(ID dtqid, VP_INT *p_data, TMO tmout);
ER ref_dtq(ID dtqid, T_RDTQ *pk_rdtq);

// ---- Mailboxes -------------------------------------------------------------------
ER cre_mbx(ID mbxid, const T_CMBX *pk_cmbx);
ER_ID acre_mbx(const T_CMBX *pk_cmbx);
ER del_mbx(ID mbxid);
ER snd_mbx(ID mbxid, T_MSG *pk_msg);
ER isnd_mbx(ID mbxid, T_MSG *pk_msg);
ER rcv_mbx(ID mbxid, T_MSG **ppk_msg);
ER prcv_mbx(ID mbxid, T_MSG **ppk_msg);
ER trcv_mbx(ID mbxid, T_MSG **ppk_msg, TMO tmout);
ER ref_mbx(ID mbxid, T_RMBX *pk_rmbx);

// ---- Mutexes ----------------------------------------------------------------------
ER cre_mtx(ID mtxid, const T_CMTX *pk_cmtx);
ER_ID acre_mtx(const T_CMTX *pk_cmtx);
ER del_mtx(ID mtxid);
ER loc_mtx(ID mtxid);
ER ploc_mtx(ID mtxid);
ER tloc_mtx(ID mtxid, TMO tmout);
ER unl_mtx(ID mtxid);
ER ref_mtx(ID mtxid, T_RMTX *pk_rmtx);

// ---- Fixed-size memory pools -----------------------------------------------------------
ER cre_mpf(ID mpfid, const T_CMPF *pk_cmpf);
ER_ID acre_mpf(const T_CMPF *pk_cmpf);
ER del_mpf(ID mpfid);
ER get_mpf(ID mpfid, VP *p_blk);
ER pget_mpf(ID mpfid, VP *p_blk);
ER tget_mpf(ID mpfid, VP *p_blk, TMO tmout);
ER rel_mpf(ID mpfid, VP blk);
ER ref_mpf(ID mpfid, T_RMPF *pk_rmpf);

// ---- Variable-size memory pools -------------------------------------------------------
ER cre_mpl(ID mplid, const T_CMPL *pk_cmpl);
ER_ID acre_mpl(const T_CMPL *pk_cmpl);
ER del_mpl(ID mplid);
ER get_mpl(ID mplid, UINT blksz, VP *p_blk);
ER pget_mpl(ID mplid, UINT blksz, VP *p_blk);
ER tget_mpl(ID mplid, UINT blksz, VP *p_blk, TMO tmout);
ER rel_mpl(ID mplid, VP blk);
ER ref_mpl(ID mplid, T_RMPL *pk_rmpl);

// ---- Time management ---------------------------------------------------------------
ER set_tim(const SYSTIM *p_systim);
ER get_tim(SYSTIM *p_systim);
ER isig_tim(void);  // one system tick (1 ms) has passed

ER cre_cyc(ID cycid, const T_CCYC *pk_ccyc);
ER_ID acre_cyc(const T_CCYC *pk_ccyc);
ER del_cyc(ID cycid);
ER sta_cyc(ID cycid);
ER stp_cyc(ID cycid);
ER ref_cyc(ID cycid, T_RCYC *pk_rcyc);

ER cre_alm(ID almid, const T_CALM *pk_calm);
ER_ID acre_alm(const T_CALM *pk_calm);
ER del_alm(ID almid);
ER sta_alm(ID almid, RELTIM almtim);
ER ista_alm(ID almid, RELTIM almtim);
ER stp_alm(ID almid);
ER istp_alm(ID almid);
ER ref_alm(ID almid, T_RALM *pk_ralm);

// ---- System state -----------------------------------------------------------------
ER rot_rdq(PRI tskpri);
ER irot_rdq(PRI tskpri);
ER get_tid(ID *p_tskid);
ER iget_tid(ID *p_tskid);
ER loc_cpu(void);
ER iloc_cpu(void);
ER unl_cpu(void);
ER iunl_cpu(void);
ER dis_dsp(void);
ER ena_dsp(void);
BOOL sns_ctx(void);
BOOL sns_loc(void);
BOOL sns_dsp(void);
BOOL sns_dpn(void);

// ---- Interrupts and exceptions ------------------------------------------------------
ER def_inh(INHNO inhno, const T_DINH *pk_dinh);  // lines 0..TMAX_INTNO
ER ena_int(INTNO intno);
ER dis_int(INTNO intno);
ER def_exc(EXCNO excno, const T_DEXC *pk_dexc);  // 0 reset .. 7 FIQ, in ARM vector order

// ---- Version of the kernel package -------------------------------------------------
// Its build stamp text ("Mmm dd yyyy hh:mm:ss"), date as YYYYMMDD and build
// time in seconds since 1970, for the library build table. Null pointers
// are skipped.
void kernel_get_version(const char **date, uint32_t *date_num, uint32_t *time);

// ---- Call sites ------------------------------------------------------------------
// Every service call records its caller's file and line first, so that a call
// from the wrong context can be reported where it was made (the boot option
// "prksys_assert"). The kernel's own sources see the plain functions.
void kernel_call_site(const char *file, int line);

#ifndef KERNEL_IMPLEMENTATION
#define cre_tsk(tskid, pk_ctsk) (kernel_call_site(__FILE__, __LINE__), (cre_tsk)(tskid, pk_ctsk))
#define acre_tsk(pk_ctsk) (kernel_call_site(__FILE__, __LINE__), (acre_tsk)(pk_ctsk))
#define del_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (del_tsk)(tskid))
#define act_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (act_tsk)(tskid))
#define iact_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (iact_tsk)(tskid))
#define can_act(tskid) (kernel_call_site(__FILE__, __LINE__), (can_act)(tskid))
#define sta_tsk(tskid, stacd) (kernel_call_site(__FILE__, __LINE__), (sta_tsk)(tskid, stacd))
#define ter_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (ter_tsk)(tskid))
#define chg_pri(tskid, tskpri) (kernel_call_site(__FILE__, __LINE__), (chg_pri)(tskid, tskpri))
#define get_pri(tskid, p_tskpri) (kernel_call_site(__FILE__, __LINE__), (get_pri)(tskid, p_tskpri))
#define ref_tsk(tskid, pk_rtsk) (kernel_call_site(__FILE__, __LINE__), (ref_tsk)(tskid, pk_rtsk))
#define slp_tsk() (kernel_call_site(__FILE__, __LINE__), (slp_tsk)())
#define tslp_tsk(tmout) (kernel_call_site(__FILE__, __LINE__), (tslp_tsk)(tmout))
#define wup_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (wup_tsk)(tskid))
#define iwup_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (iwup_tsk)(tskid))
#define can_wup(tskid) (kernel_call_site(__FILE__, __LINE__), (can_wup)(tskid))
#define rel_wai(tskid) (kernel_call_site(__FILE__, __LINE__), (rel_wai)(tskid))
#define irel_wai(tskid) (kernel_call_site(__FILE__, __LINE__), (irel_wai)(tskid))
#define sus_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (sus_tsk)(tskid))
#define rsm_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (rsm_tsk)(tskid))
#define frsm_tsk(tskid) (kernel_call_site(__FILE__, __LINE__), (frsm_tsk)(tskid))
#define dly_tsk(dlytim) (kernel_call_site(__FILE__, __LINE__), (dly_tsk)(dlytim))
#define cre_sem(semid, pk_csem) (kernel_call_site(__FILE__, __LINE__), (cre_sem)(semid, pk_csem))
#define acre_sem(pk_csem) (kernel_call_site(__FILE__, __LINE__), (acre_sem)(pk_csem))
#define del_sem(semid) (kernel_call_site(__FILE__, __LINE__), (del_sem)(semid))
#define sig_sem(semid) (kernel_call_site(__FILE__, __LINE__), (sig_sem)(semid))
#define isig_sem(semid) (kernel_call_site(__FILE__, __LINE__), (isig_sem)(semid))
#define wai_sem(semid) (kernel_call_site(__FILE__, __LINE__), (wai_sem)(semid))
#define pol_sem(semid) (kernel_call_site(__FILE__, __LINE__), (pol_sem)(semid))
#define twai_sem(semid, tmout) (kernel_call_site(__FILE__, __LINE__), (twai_sem)(semid, tmout))
#define ref_sem(semid, pk_rsem) (kernel_call_site(__FILE__, __LINE__), (ref_sem)(semid, pk_rsem))
#define cre_flg(flgid, pk_cflg) (kernel_call_site(__FILE__, __LINE__), (cre_flg)(flgid, pk_cflg))
#define acre_flg(pk_cflg) (kernel_call_site(__FILE__, __LINE__), (acre_flg)(pk_cflg))
#define del_flg(flgid) (kernel_call_site(__FILE__, __LINE__), (del_flg)(flgid))
#define set_flg(flgid, setptn) (kernel_call_site(__FILE__, __LINE__), (set_flg)(flgid, setptn))
#define iset_flg(flgid, setptn) (kernel_call_site(__FILE__, __LINE__), (iset_flg)(flgid, setptn))
#define clr_flg(flgid, clrptn) (kernel_call_site(__FILE__, __LINE__), (clr_flg)(flgid, clrptn))
#define wai_flg(flgid, waiptn, wfmode, p_flgptn) \
  (kernel_call_site(__FILE__, __LINE__), (wai_flg)(flgid, waiptn, wfmode, p_flgptn))
#define pol_flg(flgid, waiptn, wfmode, p_flgptn) \
  (kernel_call_site(__FILE__, __LINE__), (pol_flg)(flgid, waiptn, wfmode, p_flgptn))
#define twai_flg(flgid, waiptn, wfmode, p_flgptn, tmout) \
  (kernel_call_site(__FILE__, __LINE__), (twai_flg)(flgid, waiptn, wfmode, p_flgptn, tmout))
#define ref_flg(flgid, pk_rflg) (kernel_call_site(__FILE__, __LINE__), (ref_flg)(flgid, pk_rflg))
#define cre_dtq(dtqid, pk_cdtq) (kernel_call_site(__FILE__, __LINE__), (cre_dtq)(dtqid, pk_cdtq))
#define acre_dtq(pk_cdtq) (kernel_call_site(__FILE__, __LINE__), (acre_dtq)(pk_cdtq))
#define del_dtq(dtqid) (kernel_call_site(__FILE__, __LINE__), (del_dtq)(dtqid))
#define snd_dtq(dtqid, data) (kernel_call_site(__FILE__, __LINE__), (snd_dtq)(dtqid, data))
#define psnd_dtq(dtqid, data) (kernel_call_site(__FILE__, __LINE__), (psnd_dtq)(dtqid, data))
#define ipsnd_dtq(dtqid, data) (kernel_call_site(__FILE__, __LINE__), (ipsnd_dtq)(dtqid, data))
#define tsnd_dtq(dtqid, data, tmout) (kernel_call_site(__FILE__, __LINE__), (tsnd_dtq)(dtqid, data, tmout))
#define fsnd_dtq(dtqid, data) (kernel_call_site(__FILE__, __LINE__), (fsnd_dtq)(dtqid, data))
#define ifsnd_dtq(dtqid, data) (kernel_call_site(__FILE__, __LINE__), (ifsnd_dtq)(dtqid, data))
#define rcv_dtq(dtqid, p_data) (kernel_call_site(__FILE__, __LINE__), (rcv_dtq)(dtqid, p_data))
#define prcv_dtq(dtqid, p_data) (kernel_call_site(__FILE__, __LINE__), (prcv_dtq)(dtqid, p_data))
#define trcv_dtq(dtqid, p_data, tmout) \
  (kernel_call_site(__FILE__, __LINE__), (trcv_dtq)(dtqid, p_data, tmout))
#define ref_dtq(dtqid, pk_rdtq) (kernel_call_site(__FILE__, __LINE__), (ref_dtq)(dtqid, pk_rdtq))
#define cre_mbx(mbxid, pk_cmbx) (kernel_call_site(__FILE__, __LINE__), (cre_mbx)(mbxid, pk_cmbx))
#define acre_mbx(pk_cmbx) (kernel_call_site(__FILE__, __LINE__), (acre_mbx)(pk_cmbx))
#define del_mbx(mbxid) (kernel_call_site(__FILE__, __LINE__), (del_mbx)(mbxid))
#define snd_mbx(mbxid, pk_msg) (kernel_call_site(__FILE__, __LINE__), (snd_mbx)(mbxid, pk_msg))
#define isnd_mbx(mbxid, pk_msg) (kernel_call_site(__FILE__, __LINE__), (isnd_mbx)(mbxid, pk_msg))
#define rcv_mbx(mbxid, ppk_msg) (kernel_call_site(__FILE__, __LINE__), (rcv_mbx)(mbxid, ppk_msg))
#define prcv_mbx(mbxid, ppk_msg) (kernel_call_site(__FILE__, __LINE__), (prcv_mbx)(mbxid, ppk_msg))
#define trcv_mbx(mbxid, ppk_msg, tmout) \
  (kernel_call_site(__FILE__, __LINE__), (trcv_mbx)(mbxid, ppk_msg, tmout))
#define ref_mbx(mbxid, pk_rmbx) (kernel_call_site(__FILE__, __LINE__), (ref_mbx)(mbxid, pk_rmbx))
#define cre_mtx(mtxid, pk_cmtx) (kernel_call_site(__FILE__, __LINE__), (cre_mtx)(mtxid, pk_cmtx))
#define acre_mtx(pk_cmtx) (kernel_call_site(__FILE__, __LINE__), (acre_mtx)(pk_cmtx))
#define del_mtx(mtxid) (kernel_call_site(__FILE__, __LINE__), (del_mtx)(mtxid))
#define loc_mtx(mtxid) (kernel_call_site(__FILE__, __LINE__), (loc_mtx)(mtxid))
#define ploc_mtx(mtxid) (kernel_call_site(__FILE__, __LINE__), (ploc_mtx)(mtxid))
#define tloc_mtx(mtxid, tmout) (kernel_call_site(__FILE__, __LINE__), (tloc_mtx)(mtxid, tmout))
#define unl_mtx(mtxid) (kernel_call_site(__FILE__, __LINE__), (unl_mtx)(mtxid))
#define ref_mtx(mtxid, pk_rmtx) (kernel_call_site(__FILE__, __LINE__), (ref_mtx)(mtxid, pk_rmtx))
#define cre_mpf(mpfid, pk_cmpf) (kernel_call_site(__FILE__, __LINE__), (cre_mpf)(mpfid, pk_cmpf))
#define acre_mpf(pk_cmpf) (kernel_call_site(__FILE__, __LINE__), (acre_mpf)(pk_cmpf))
#define del_mpf(mpfid) (kernel_call_site(__FILE__, __LINE__), (del_mpf)(mpfid))
#define get_mpf(mpfid, p_blk) (kernel_call_site(__FILE__, __LINE__), (get_mpf)(mpfid, p_blk))
#define pget_mpf(mpfid, p_blk) (kernel_call_site(__FILE__, __LINE__), (pget_mpf)(mpfid, p_blk))
#define tget_mpf(mpfid, p_blk, tmout) (kernel_call_site(__FILE__, __LINE__), (tget_mpf)(mpfid, p_blk, tmout))
#define rel_mpf(mpfid, blk) (kernel_call_site(__FILE__, __LINE__), (rel_mpf)(mpfid, blk))
#define ref_mpf(mpfid, pk_rmpf) (kernel_call_site(__FILE__, __LINE__), (ref_mpf)(mpfid, pk_rmpf))
#define cre_mpl(mplid, pk_cmpl) (kernel_call_site(__FILE__, __LINE__), (cre_mpl)(mplid, pk_cmpl))
#define acre_mpl(pk_cmpl) (kernel_call_site(__FILE__, __LINE__), (acre_mpl)(pk_cmpl))
#define del_mpl(mplid) (kernel_call_site(__FILE__, __LINE__), (del_mpl)(mplid))
#define get_mpl(mplid, blksz, p_blk) (kernel_call_site(__FILE__, __LINE__), (get_mpl)(mplid, blksz, p_blk))
#define pget_mpl(mplid, blksz, p_blk) (kernel_call_site(__FILE__, __LINE__), (pget_mpl)(mplid, blksz, p_blk))
#define tget_mpl(mplid, blksz, p_blk, tmout) \
  (kernel_call_site(__FILE__, __LINE__), (tget_mpl)(mplid, blksz, p_blk, tmout))
#define rel_mpl(mplid, blk) (kernel_call_site(__FILE__, __LINE__), (rel_mpl)(mplid, blk))
#define ref_mpl(mplid, pk_rmpl) (kernel_call_site(__FILE__, __LINE__), (ref_mpl)(mplid, pk_rmpl))
#define set_tim(p_systim) (kernel_call_site(__FILE__, __LINE__), (set_tim)(p_systim))
#define get_tim(p_systim) (kernel_call_site(__FILE__, __LINE__), (get_tim)(p_systim))
#define isig_tim() (kernel_call_site(__FILE__, __LINE__), (isig_tim)())
#define cre_cyc(cycid, pk_ccyc) (kernel_call_site(__FILE__, __LINE__), (cre_cyc)(cycid, pk_ccyc))
#define acre_cyc(pk_ccyc) (kernel_call_site(__FILE__, __LINE__), (acre_cyc)(pk_ccyc))
#define del_cyc(cycid) (kernel_call_site(__FILE__, __LINE__), (del_cyc)(cycid))
#define sta_cyc(cycid) (kernel_call_site(__FILE__, __LINE__), (sta_cyc)(cycid))
#define stp_cyc(cycid) (kernel_call_site(__FILE__, __LINE__), (stp_cyc)(cycid))
#define ref_cyc(cycid, pk_rcyc) (kernel_call_site(__FILE__, __LINE__), (ref_cyc)(cycid, pk_rcyc))
#define cre_alm(almid, pk_calm) (kernel_call_site(__FILE__, __LINE__), (cre_alm)(almid, pk_calm))
#define acre_alm(pk_calm) (kernel_call_site(__FILE__, __LINE__), (acre_alm)(pk_calm))
#define del_alm(almid) (kernel_call_site(__FILE__, __LINE__), (del_alm)(almid))
#define sta_alm(almid, almtim) (kernel_call_site(__FILE__, __LINE__), (sta_alm)(almid, almtim))
#define ista_alm(almid, almtim) (kernel_call_site(__FILE__, __LINE__), (ista_alm)(almid, almtim))
#define stp_alm(almid) (kernel_call_site(__FILE__, __LINE__), (stp_alm)(almid))
#define istp_alm(almid) (kernel_call_site(__FILE__, __LINE__), (istp_alm)(almid))
#define ref_alm(almid, pk_ralm) (kernel_call_site(__FILE__, __LINE__), (ref_alm)(almid, pk_ralm))
#define rot_rdq(tskpri) (kernel_call_site(__FILE__, __LINE__), (rot_rdq)(tskpri))
#define irot_rdq(tskpri) (kernel_call_site(__FILE__, __LINE__), (irot_rdq)(tskpri))
#define get_tid(p_tskid) (kernel_call_site(__FILE__, __LINE__), (get_tid)(p_tskid))
#define iget_tid(p_tskid) (kernel_call_site(__FILE__, __LINE__), (iget_tid)(p_tskid))
#define loc_cpu() (kernel_call_site(__FILE__, __LINE__), (loc_cpu)())
#define iloc_cpu() (kernel_call_site(__FILE__, __LINE__), (iloc_cpu)())
#define unl_cpu() (kernel_call_site(__FILE__, __LINE__), (unl_cpu)())
#define iunl_cpu() (kernel_call_site(__FILE__, __LINE__), (iunl_cpu)())
#define dis_dsp() (kernel_call_site(__FILE__, __LINE__), (dis_dsp)())
#define ena_dsp() (kernel_call_site(__FILE__, __LINE__), (ena_dsp)())
#define def_inh(inhno, pk_dinh) (kernel_call_site(__FILE__, __LINE__), (def_inh)(inhno, pk_dinh))
#define ena_int(intno) (kernel_call_site(__FILE__, __LINE__), (ena_int)(intno))
#define dis_int(intno) (kernel_call_site(__FILE__, __LINE__), (dis_int)(intno))
#define def_exc(excno, pk_dexc) (kernel_call_site(__FILE__, __LINE__), (def_exc)(excno, pk_dexc))
#endif

#ifdef __cplusplus
}
#endif
