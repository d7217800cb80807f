// SBR time grid: the frame class sequence (FIXFIX, FIXVAR, VARFIX,
// VARVAR), the envelope borders around a transient with the short
// envelopes that keep its pre-echo in check, the borders carried into the
// next frame, the grid's bit-stream fields and the frame info a decoder
// derives from them.
//
// Borders are in SBR slots. The generator works over 32 slots (the frame
// and the next one); a frame's envelopes end at its first border at or
// beyond slot 16, and what lies beyond is the next frame's start.
#include <cstring>

#include "aacenc_core.h"
#include "aacenc_sbr.h"

namespace {

enum { LOW = 0, HIGH = 1 };

int32_t floor_div(int32_t a, int32_t b)
{
  int32_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Vector helpers; each vector holds at most AACENC_SBR_GRID_VEC values.
void vec_append(int32_t *v, int32_t *n, int32_t x)
{
  if (*n < AACENC_SBR_GRID_VEC)
    v[(*n)++] = x;
}

void vec_front(int32_t *v, int32_t *n, int32_t x)
{
  if (*n >= AACENC_SBR_GRID_VEC)
    (*n)--;
  memmove(v + 1, v, static_cast<size_t>(*n) * sizeof(*v));
  v[0] = x;
  (*n)++;
}

void vec_remove(int32_t *v, int32_t *n, int32_t at)
{
  memmove(v + at, v + at + 1, static_cast<size_t>(*n - at - 1) * sizeof(*v));
  (*n)--;
}

// Inserts cnt values of src at the front in reverse order (src[cnt - 1]
// first).
void vec_front_rev(int32_t *v, int32_t *n, const int32_t *src, int32_t cnt)
{
  for (int32_t i = 0; i < cnt; i++)
    vec_front(v, n, src[i]);
}

struct work_t {
  int32_t *bord;
  int32_t *res;  // resolution of the segment that ends at the border
  int32_t n;
};

void work_front(work_t *w, int32_t b, int32_t r)
{
  int32_t n = w->n;
  vec_front(w->bord, &w->n, b);
  vec_front(w->res, &n, r);
}

void work_append(work_t *w, int32_t b, int32_t r)
{
  int32_t n = w->n;
  vec_append(w->bord, &w->n, b);
  vec_append(w->res, &n, r);
}

void work_remove(work_t *w, int32_t at)
{
  int32_t n = w->n;
  vec_remove(w->bord, &w->n, at);
  vec_remove(w->res, &n, at);
}

// Segment length for n segments over rest slots: even, 2 .. cap.
int32_t segment(int32_t rest, int32_t n, int32_t cap)
{
  int32_t s = 2 + 2 * floor_div(rest - 2 * n, 2 * n);
  return s > cap ? cap : s;
}

bool in_set(int32_t d) { return d == 2 || d == 4 || d == 6 || d == 8; }

}  // namespace

// Borders between start and the first border, as few as leave at most
// min_fill slots before them; returns the borders inserted.
int32_t aacenc_sbr_fill_before(int32_t *bord, int32_t *res, int32_t *n, int32_t start, int32_t min_fill)
{
  if (*n == 0)
    return 0;
  int32_t rest = bord[0] - start;
  if (rest <= min_fill)
    return 0;
  int32_t k = 2, seg = 2;
  for (;; k++) {
    seg = segment(rest, k, 8);
    if (seg < 2) {
      seg = 2;
      break;
    }
    if (rest - (k - 1) * seg <= min_fill)
      break;
  }
  work_t w = {bord, res, *n};
  for (int32_t i = 0; i < k - 1; i++)
    work_front(&w, w.bord[0] - seg, HIGH);
  *n = w.n;
  return k - 1;
}

// Borders after the last one up to the end of the next frame, segments of
// at most dmax; returns the segments added and leaves the slots still
// uncovered in *rest_out.
int32_t aacenc_sbr_fill_after(int32_t *bord, int32_t *res, int32_t *n, int32_t start, int32_t dmax,
                              int32_t min_fill, int32_t *rest_out)
{
  work_t w = {bord, res, *n};
  int32_t rest = start + 32 - w.bord[w.n - 1];
  if (rest <= 0) {
    work_remove(&w, w.n - 1);
    *n = w.n;
    *rest_out = w.n ? start + 32 - w.bord[w.n - 1] : 0;
    return 0;
  }
  int32_t k = 2, seg = 0;
  for (;; k++) {
    seg = segment(rest, k, dmax);
    if (seg < 2) {
      *rest_out = rest;
      return 0;
    }
    if (rest - (k - 1) * seg <= min_fill)
      break;
  }
  for (int32_t i = 0; i < k - 1; i++)
    work_append(&w, w.bord[w.n - 1] + seg, HIGH);
  *n = w.n;
  *rest_out = rest - (k - 1) * seg;
  return k - 1;
}

// A single fill segment that left a remainder too short for an envelope of
// its own: the last border goes, or moves two slots earlier.
void aacenc_sbr_fill_special(aacenc_sbr_grid_gen_t *g, int32_t *bord, int32_t *res, int32_t *n, int32_t rest)
{
  (void)g;
  work_t w = {bord, res, *n};
  if (rest == 1) {
    work_remove(&w, w.n - 1);
  } else if (w.n >= 2 && w.bord[w.n - 1] - w.bord[w.n - 2] > 2) {
    w.bord[w.n - 1] -= 2;
    w.res[w.n - 1] = LOW;
  }
  *n = w.n;
}

// Joins the previous frame's follow-up borders with a new transient group:
// follow-up borders at or after the group go, a wide gap before the group
// is filled, a narrow one closed. Returns the index of the last follow-up
// border kept.
int32_t aacenc_sbr_fill_between(aacenc_sbr_grid_gen_t *g, int32_t *bord, int32_t *res, int32_t *n)
{
  int32_t fb[AACENC_SBR_GRID_VEC], fr[AACENC_SBR_GRID_VEC];
  int32_t nf = g->n_follow;
  if (g->follow_fill > 0 && g->follow_fill < nf)
    nf = g->follow_fill;
  memcpy(fb, g->follow_bord, sizeof(fb));
  memcpy(fr, g->follow_res, sizeof(fr));
  int32_t first = bord[0];
  while (nf > 1 && fb[nf - 1] >= first)
    nf--;
  work_t f = {fb, fr, nf};
  int32_t gap = first - fb[nf - 1];
  if (gap > g->min_fill) {
    // Fill from the last kept border: the group's first border leads.
    int32_t tb[AACENC_SBR_GRID_VEC] = {first}, tr[AACENC_SBR_GRID_VEC] = {res[0]};
    int32_t tn = 1;
    aacenc_sbr_fill_before(tb, tr, &tn, fb[nf - 1], g->min_fill);
    for (int32_t i = 0; i < tn - 1; i++)
      work_append(&f, tb[i], tr[i]);
  } else if (gap < g->limit && nf > 1) {
    work_remove(&f, nf - 1);
  }
  int32_t last = f.n - 1;
  // The kept borders go in front of the group.
  int32_t cnt = f.n;
  int32_t rb[AACENC_SBR_GRID_VEC], rr[AACENC_SBR_GRID_VEC];
  for (int32_t i = 0; i < cnt; i++) {
    rb[i] = f.bord[cnt - 1 - i];
    rr[i] = f.res[cnt - 1 - i];
  }
  int32_t nb = *n, nr = *n;
  vec_front_rev(bord, &nb, rb, cnt);
  vec_front_rev(res, &nr, rr, cnt);
  *n = nb;
  return last;
}

namespace {

// Whether borders b[0..L] (b[0] the frame's start, b[L] its end) can be
// sent in frame class cls; *split receives VARVAR's leading count.
bool fits(int32_t cls, const int32_t *b, int32_t L, int32_t *split)
{
  if (L < 1 || L > AACENC_SBR_MAX_ENV)
    return false;
  for (int32_t i = 0; i < L; i++)
    if (b[i + 1] - b[i] < 2)
      return false;
  if (cls == AACENC_SBR_FIXVAR) {
    if (b[0] != 0 || b[L] < 16 || b[L] > 19 || L - 1 > 3)
      return false;
    for (int32_t i = 1; i < L; i++)
      if (!in_set(b[i + 1] - b[i]))
        return false;
    return true;
  }
  if (cls == AACENC_SBR_VARFIX) {
    if (b[0] > 3 || b[L] != 16 || L - 1 > 3)
      return false;
    for (int32_t i = 0; i + 1 < L; i++)
      if (!in_set(b[i + 1] - b[i]))
        return false;
    return true;
  }
  if (b[0] > 3 || b[L] < 16 || b[L] > 19)
    return false;
  // VARVAR: leading segments from the start, one free segment, trailing
  // segments from the end; the free one as late as possible.
  for (int32_t i = L - 1; i >= 0; i--) {
    if (i > 3 || L - 1 - i > 3)
      continue;
    bool ok = true;
    for (int32_t k = 0; k < i && ok; k++)
      ok = in_set(b[k + 1] - b[k]);
    for (int32_t k = i + 1; k < L && ok; k++)
      ok = in_set(b[k + 1] - b[k]);
    if (ok) {
      *split = i;
      return true;
    }
  }
  return false;
}

}  // namespace

// Grid fields of class cls from borders b[0..L] with resolutions r[1..L]
// (r[i]: the envelope that ends at b[i]) and the transient border tb (-1
// none). Interior borders that the class cannot send are dropped, the
// transient border last.
void aacenc_sbr_grid_signal(aacenc_sbr_grid_t *gr, int32_t cls, int32_t *b, int32_t *r, int32_t L, int32_t tb)
{
  int32_t split = 0;
  // A border closer than 2 slots to the one before it merges into that
  // envelope (a transient right behind the frame's start joins the first
  // envelope); the frame's end stays.
  for (int32_t i = 1; i <= L && L > 1;) {
    if (b[i] - b[i - 1] >= 2) {
      i++;
      continue;
    }
    int32_t at = i < L ? i : L - 1;
    if (at == 0)
      break;
    memmove(b + at, b + at + 1, static_cast<size_t>(L - at) * sizeof(*b));
    memmove(r + at, r + at + 1, static_cast<size_t>(L - at) * sizeof(*r));
    L--;
    i = at;
  }
  while (!fits(cls, b, L, &split) && L > 1) {
    // Drop the interior border farthest from the transient (the latest one
    // without a transient) whose removal fits; else the farthest.
    int32_t best = -1;
    for (int32_t pass = 0; pass < 2 && best < 0; pass++) {
      int32_t far = -1;
      for (int32_t i = 1; i < L; i++) {
        if (b[i] == tb && pass == 0)
          continue;
        int32_t dist = tb >= 0 ? (b[i] > tb ? b[i] - tb : tb - b[i]) : b[i];
        int32_t tmp_b[AACENC_SBR_MAX_ENV + 12];
        int32_t m = 0;
        for (int32_t k = 0; k <= L; k++)
          if (k != i)
            tmp_b[m++] = b[k];
        int32_t sp;
        if (fits(cls, tmp_b, L - 1, &sp) && (best < 0 || dist > far)) {
          best = i;
          far = dist;
        }
      }
      if (best < 0) {
        for (int32_t i = 1; i < L; i++) {
          if (b[i] == tb && pass == 0)
            continue;
          int32_t dist = tb >= 0 ? (b[i] > tb ? b[i] - tb : tb - b[i]) : b[i];
          if (best < 0 || dist > far) {
            best = i;
            far = dist;
          }
        }
      }
    }
    if (best < 0)
      break;
    // The merged envelope keeps the resolution of its later part.
    memmove(b + best, b + best + 1, static_cast<size_t>(L - best) * sizeof(*b));
    memmove(r + best, r + best + 1, static_cast<size_t>(L - best) * sizeof(*r));
    L--;
  }
  memset(gr, 0, sizeof(*gr));
  gr->slots = 16;
  gr->frame_class = cls;
  gr->env_count = L;
  for (int32_t i = 0; i < L; i++)
    gr->freq_res[i] = static_cast<uint8_t>(r[i + 1]);
  int32_t et = -1;
  for (int32_t i = 0; i <= L; i++)
    if (b[i] == tb)
      et = i;
  if (cls == AACENC_SBR_FIXVAR) {
    gr->abs_border = b[L] - 16;
    gr->n_rel = L - 1;
    for (int32_t i = 0; i < L - 1; i++)
      gr->rel[i] = b[L - i] - b[L - i - 1];
    gr->pointer = et >= 1 && et < L ? L + 1 - et : 0;
  } else if (cls == AACENC_SBR_VARFIX) {
    gr->abs_border = b[0];
    gr->n_rel = L - 1;
    for (int32_t i = 0; i < L - 1; i++)
      gr->rel[i] = b[i + 1] - b[i];
    gr->pointer = et >= 0 && et < L ? et + 1 : 0;
  } else {
    gr->abs_lead = b[0];
    gr->abs_trail = b[L] - 16;
    gr->n_rel_lead = split;
    gr->n_rel_trail = L - 1 - split;
    for (int32_t i = 0; i < split; i++)
      gr->rel_lead[i] = b[i + 1] - b[i];
    for (int32_t i = 0; i < L - 1 - split; i++)
      gr->rel_trail[i] = b[L - i] - b[L - i - 1];
    gr->pointer = et >= 1 && et < L ? L + 1 - et : 0;
  }
}

namespace {

void grid_fixfix(aacenc_sbr_grid_t *gr, int32_t env, int32_t res)
{
  memset(gr, 0, sizeof(*gr));
  gr->slots = 16;
  gr->frame_class = AACENC_SBR_FIXFIX;
  gr->fixfix_env = env;
  gr->env_count = env;
  for (int32_t i = 0; i < env; i++)
    gr->freq_res[i] = static_cast<uint8_t>(res);
}

}  // namespace

namespace {

// The generator's working vectors after a transient group and its fills:
// the follow-up from the first border at or beyond the frame end, and the
// frame's own borders up to it in b/r (b[0] = the frame's start).
int32_t split_at_frame_end(aacenc_sbr_grid_gen_t *g, int32_t start, int32_t fill_segs, int32_t tran_border,
                           int32_t *b, int32_t *r)
{
  int32_t n = g->n_bord, common = n - 1;
  for (int32_t i = 0; i < n; i++)
    if (g->bord[i] >= 16) {
      common = i;
      break;
    }
  g->n_follow = 0;
  g->follow_tran = -1;
  for (int32_t i = common; i < n; i++) {
    if (g->bord[i] == tran_border)
      g->follow_tran = g->n_follow;
    g->follow_bord[g->n_follow] = g->bord[i] - 16;
    g->follow_res[g->n_follow] = g->res[i];
    g->n_follow++;
  }
  g->follow_fill = n - fill_segs - common;
  int32_t L = 0;
  b[0] = start;
  r[0] = HIGH;
  for (int32_t i = 0; i <= common; i++) {
    if (g->bord[i] <= start)
      continue;
    L++;
    b[L] = g->bord[i];
    r[L] = g->res[i];
  }
  return L;
}

}  // namespace

const aacenc_sbr_frame_info_t *aacenc_sbr_grid_generate(aacenc_sbr_grid_gen_t *g, const int32_t *tran,
                                                        const int32_t *pattern, int32_t *scratch)
{
  (void)scratch;
  aacenc_sbr_grid_t *gr = &g->grid;
  if (g->static_framing) {
    grid_fixfix(gr, g->static_env, g->fixfix_res);
    g->prev_class = AACENC_SBR_FIXFIX;
    aacenc_sbr_grid_to_frame_info(gr, &g->info);
    return &g->info;
  }
  int32_t has_tran = tran[1] != 0, pos = tran[0];
  int32_t prev = g->prev_class, cls;
  if (prev == AACENC_SBR_FIXVAR || prev == AACENC_SBR_VARVAR) {
    if (has_tran) {
      cls = AACENC_SBR_VARVAR;
      g->spread = 0;
    } else {
      cls = g->spread ? AACENC_SBR_VARVAR : AACENC_SBR_VARFIX;
    }
  } else {
    cls = has_tran ? AACENC_SBR_FIXVAR : AACENC_SBR_FIXFIX;
  }
  g->prev_class = cls;

  int32_t b[AACENC_SBR_GRID_VEC + 2], r[AACENC_SBR_GRID_VEC + 2];
  int32_t T = -1, dmax = 8;
  if (has_tran) {
    dmax = pos < 4 ? 6 : pos < 6 ? 4 : 8;
    T = pos + g->middle;
    g->n_bord = 0;
    g->bord[g->n_bord] = T;
    g->res[g->n_bord++] = LOW;
    g->bord[g->n_bord] = T + pattern[1];
    g->res[g->n_bord++] = LOW;
    g->bord[g->n_bord] = T + pattern[1] + pattern[2];
    g->res[g->n_bord++] = HIGH;
  }

  if (cls == AACENC_SBR_FIXFIX) {
    grid_fixfix(gr, tran[0] ? 2 : 1, g->fixfix_res);
  } else if (cls == AACENC_SBR_FIXVAR || (cls == AACENC_SBR_VARVAR && has_tran)) {
    int32_t start = 0;
    if (cls == AACENC_SBR_FIXVAR) {
      aacenc_sbr_fill_before(g->bord, g->res, &g->n_bord, 0, g->min_fill);
    } else {
      start = g->follow_bord[0];
      aacenc_sbr_fill_between(g, g->bord, g->res, &g->n_bord);
    }
    int32_t rest = 0;
    int32_t segs = aacenc_sbr_fill_after(g->bord, g->res, &g->n_bord, 0, dmax, g->min_fill, &rest);
    if (segs == 1 && rest < g->limit)
      aacenc_sbr_fill_special(g, g->bord, g->res, &g->n_bord, rest);
    int32_t L = split_at_frame_end(g, start, segs, T, b, r);
    aacenc_sbr_grid_signal(gr, cls, b, r, L, T);
  } else {
    // VARFIX (or VARVAR without a transient): the frame from the borders
    // kept by the last frame up to the frame end.
    int32_t L = 0, tb = -1;
    b[0] = g->n_follow ? g->follow_bord[0] : 0;
    r[0] = HIGH;
    if (g->follow_tran == 0)
      tb = b[0];
    for (int32_t i = 1; i < g->n_follow; i++) {
      if (g->follow_bord[i] > 14)
        break;
      L++;
      b[L] = g->follow_bord[i];
      r[L] = g->follow_res[i];
      if (i == g->follow_tran)
        tb = b[L];
    }
    L++;
    b[L] = 16;
    r[L] = HIGH;
    aacenc_sbr_grid_signal(gr, AACENC_SBR_VARFIX, b, r, L, tb);
    g->prev_class = AACENC_SBR_VARFIX;
    g->n_follow = 0;
    g->follow_tran = -1;
  }
  aacenc_sbr_grid_to_frame_info(gr, &g->info);
  return &g->info;
}

void aacenc_sbr_grid_setup(aacenc_sbr_grid_gen_t *g, const aacenc_sbr_config_t *c)
{
  memset(g, 0, sizeof(*g));
  g->middle = 4;
  g->limit = 4;
  g->min_fill = 12;
  g->static_framing = c->static_framing;
  g->static_env = 1 << (c->static_env_log2 < 0 ? 0 : c->static_env_log2 > 2 ? 2 : c->static_env_log2);
  g->fixfix_res = HIGH;
  // Spreading a short remainder into the next frame is not used: the
  // special case closes it inside the look-ahead instead.
  g->spread_allowed = 0;
  g->prev_class = AACENC_SBR_FIXFIX;
  g->follow_tran = -1;
  grid_fixfix(&g->grid, 1, HIGH);
  aacenc_sbr_grid_to_frame_info(&g->grid, &g->info);
}

int aacenc_sbr_grid_to_frame_info(const aacenc_sbr_grid_t *gr, aacenc_sbr_frame_info_t *f)
{
  memset(f, 0, sizeof(*f));
  const int32_t slots = 16;
  int32_t cls = gr->frame_class, L, ptr = gr->pointer;
  if (cls == AACENC_SBR_FIXFIX) {
    L = gr->fixfix_env;
    if (L != 1 && L != 2 && L != 4)
      return -1;
    for (int32_t e = 0; e <= L; e++)
      f->borders[e] = e * slots / L;
    ptr = 0;
  } else {
    int32_t start = 0, end = slots, nl = 0, nt = 0;
    const int32_t *lead = gr->rel, *trail = gr->rel;
    if (cls == AACENC_SBR_FIXVAR) {
      end += gr->abs_border;
      nt = gr->n_rel;
    } else if (cls == AACENC_SBR_VARFIX) {
      start = gr->abs_border;
      nl = gr->n_rel;
    } else {
      start = gr->abs_lead;
      end += gr->abs_trail;
      nl = gr->n_rel_lead;
      nt = gr->n_rel_trail;
      lead = gr->rel_lead;
      trail = gr->rel_trail;
    }
    L = nl + nt + 1;
    if (L > AACENC_SBR_MAX_ENV || ptr > L)
      return -1;
    f->borders[0] = start;
    for (int32_t i = 0; i < nl; i++)
      f->borders[i + 1] = f->borders[i] + lead[i];
    f->borders[L] = end;
    for (int32_t i = 0; i < nt; i++)
      f->borders[L - 1 - i] = f->borders[L - i] - trail[i];
  }
  f->env_count = L;
  for (int32_t e = 0; e < L; e++)
    f->freq_res[e] = gr->freq_res[e];
  // The envelope that starts at the transient and the noise borders, by
  // the standard's pointer rule.
  if (cls == AACENC_SBR_VARFIX)
    f->tran_env = ptr > 1 ? ptr - 1 : 0;
  else if (cls != AACENC_SBR_FIXFIX)
    f->tran_env = ptr > 0 ? L + 1 - ptr : 0;
  f->noise_count = L > 1 ? 2 : 1;
  f->noise_borders[0] = f->borders[0];
  f->noise_borders[f->noise_count] = f->borders[L];
  if (f->noise_count == 2) {
    int32_t mid;
    if (cls == AACENC_SBR_FIXFIX)
      mid = L / 2;
    else if (cls == AACENC_SBR_VARFIX)
      mid = ptr == 0 ? 1 : ptr == 1 ? L - 1 : ptr - 1;
    else
      mid = ptr > 1 ? L + 1 - ptr : L - 1;
    f->noise_borders[1] = f->borders[mid];
  }
  if (f->borders[0] > 3 || f->borders[L] < 16 || f->borders[L] > 19)
    return -1;
  for (int32_t e = 0; e < L; e++)
    if (f->borders[e + 1] - f->borders[e] < 1)
      return -1;
  return 0;
}

namespace {

int32_t ceil_log2(int32_t x)
{
  int32_t b = 0;
  while ((1 << b) < x)
    b++;
  return b;
}

}  // namespace

int32_t aacenc_sbr_write_grid(aacenc_bitbuf_t *bb, const aacenc_sbr_grid_t *gr)
{
  int32_t at = bb->bits_written;
  int32_t cls = gr->frame_class;
  aacenc_write_bits(bb, static_cast<uint32_t>(cls), 2);  // bs_frame_class
  if (cls == AACENC_SBR_FIXFIX) {
    aacenc_write_bits(bb, static_cast<uint32_t>(ceil_log2(gr->fixfix_env)), 2);  // bs_num_env
    aacenc_write_bits(bb, gr->freq_res[0], 1);                                   // bs_freq_res
    return bb->bits_written - at;
  }
  int32_t L;
  if (cls == AACENC_SBR_VARVAR) {
    aacenc_write_bits(bb, static_cast<uint32_t>(gr->abs_lead - gr->buf_start), 2);   // bs_var_bord_0
    aacenc_write_bits(bb, static_cast<uint32_t>(gr->abs_trail - gr->buf_start), 2);  // bs_var_bord_1
    aacenc_write_bits(bb, static_cast<uint32_t>(gr->n_rel_lead), 2);                 // bs_num_rel_0
    aacenc_write_bits(bb, static_cast<uint32_t>(gr->n_rel_trail), 2);                // bs_num_rel_1
    for (int32_t i = 0; i < gr->n_rel_lead; i++)
      aacenc_write_bits(bb, static_cast<uint32_t>((gr->rel_lead[i] - 2) >> 1), 2);  // bs_rel_bord_0
    for (int32_t i = 0; i < gr->n_rel_trail; i++)
      aacenc_write_bits(bb, static_cast<uint32_t>((gr->rel_trail[i] - 2) >> 1), 2);  // bs_rel_bord_1
    L = gr->n_rel_lead + gr->n_rel_trail + 1;
  } else {
    // FIXVAR: bs_var_bord_1, bs_num_rel_1, bs_rel_bord_1; VARFIX: the same
    // fields of the leading side (_0).
    aacenc_write_bits(bb, static_cast<uint32_t>(gr->abs_border - gr->buf_start), 2);  // bs_var_bord
    aacenc_write_bits(bb, static_cast<uint32_t>(gr->n_rel), 2);                       // bs_num_rel
    for (int32_t i = 0; i < gr->n_rel; i++)
      aacenc_write_bits(bb, static_cast<uint32_t>((gr->rel[i] - 2) >> 1), 2);  // bs_rel_bord
    L = gr->n_rel + 1;
  }
  aacenc_write_bits(bb, static_cast<uint32_t>(gr->pointer), ceil_log2(L + 1));  // bs_pointer
  // bs_freq_res per envelope; FIXVAR sends them from the last backwards.
  for (int32_t e = 0; e < L; e++)
    aacenc_write_bits(bb, gr->freq_res[cls == AACENC_SBR_FIXVAR ? L - 1 - e : e], 1);
  return bb->bits_written - at;
}
