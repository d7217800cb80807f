// Mono output of a stereo SBR stream: the two channels' frame data merged
// into one channel's, so that SBR runs once on the down-mixed core. The
// envelope borders become the union of both grids (borders closer than two
// time slots merged, the shortest envelopes joined until at most five
// remain), every merged envelope at high frequency resolution; energies and
// noise floors are the mean of the two channels' values covering each
// merged envelope or noise floor; the transient is the earlier one. What
// the merge does not touch (inverse-filtering modes, sinusoids, amplitude
// resolution) stays the first channel's.
#include "aacdec_sbr_dec.h"

namespace {

// The envelope (or noise floor) of borders b[0..n] covering the span
// [lo, hi): the one that overlaps it most, the first of equals; a span
// outside every envelope takes the nearest one.
int covering(const uint8_t *b, int n, int lo, int hi)
{
  int best = 0, most = -1000;
  for (int l = 0; l < n; l++) {
    int a = lo > b[l] ? lo : b[l], z = hi < b[l + 1] ? hi : b[l + 1];
    if (z - a > most) {
      most = z - a;
      best = l;
    }
  }
  return best;
}

// Low-resolution band holding high-resolution band k.
int low_band(const aacdec_sbr_tables_t *t, int k)
{
  int i = 0;
  while (i + 1 < t->n_low && t->f_low[i + 1] <= t->f_high[k])
    i++;
  return i;
}

aacdec_sbr_pf_t mean(aacdec_sbr_pf_t a, aacdec_sbr_pf_t b)
{
  aacdec_sbr_pf_t s = aacdec_sbr_pf_add(a, b);
  if (s.m)
    s.e -= 1;
  return s;
}

void remove_at(uint8_t *v, int *n, int at)
{
  for (int i = at; i + 1 < *n; i++)
    v[i] = v[i + 1];
  (*n)--;
}

}  // namespace

int aacdec_sbr_merge_borders(const aacdec_sbr_grid_t *a, const aacdec_sbr_grid_t *b, uint8_t *out)
{
  // Sorted union of both border lists.
  uint8_t u[2 * (AACDEC_SBR_MAX_ENV + 1)];
  int n = 0;
  const aacdec_sbr_grid_t *g[2] = {a, b};
  for (const aacdec_sbr_grid_t *gr : g)
    for (int i = 0; i <= gr->n_env; i++) {
      int v = gr->border[i], j = n;
      bool dup = false;
      for (int k = 0; k < n; k++)
        dup = dup || u[k] == v;
      if (dup)
        continue;
      while (j > 0 && u[j - 1] > v) {
        u[j] = u[j - 1];
        j--;
      }
      u[j] = static_cast<uint8_t>(v);
      n++;
    }
  // The frame's first and last borders stay; an inner border less than two
  // slots after the one kept before it, or before the last, goes.
  int m = 0;
  out[m++] = u[0];
  for (int i = 1; i + 1 < n; i++)
    if (u[i] - out[m - 1] >= 2 && u[n - 1] - u[i] >= 2)
      out[m++] = u[i];
  out[m++] = u[n - 1];
  // Join the shortest envelope (the first of equals) with its shorter
  // neighbour (the earlier of equals) until at most five remain.
  while (m - 1 > AACDEC_SBR_MAX_ENV) {
    int s = 0;
    for (int l = 1; l < m - 1; l++)
      if (out[l + 1] - out[l] < out[s + 1] - out[s])
        s = l;
    int drop;
    if (s == 0)
      drop = 1;
    else if (s == m - 2)
      drop = s;
    else
      drop = out[s + 2] - out[s + 1] < out[s] - out[s - 1] ? s + 1 : s;
    remove_at(out, &m, drop);
  }
  return m - 1;
}

void aacdec_sbr_coupling_merge(const aacdec_sbr_t *s, aacdec_sbr_chdata_t *d0, const aacdec_sbr_chdata_t *d1,
                               aacdec_sbr_pf_t env0[][64], const aacdec_sbr_pf_t env1[][64],
                               aacdec_sbr_pf_t noise0[][AACDEC_SBR_MAX_NOISE],
                               const aacdec_sbr_pf_t noise1[][AACDEC_SBR_MAX_NOISE])
{
  const aacdec_sbr_tables_t *t = &s->tables;
  const aacdec_sbr_chdata_t *src[2] = {d0, d1};
  const aacdec_sbr_pf_t(*env[2])[64] = {env0, env1};
  const aacdec_sbr_pf_t(*noise[2])[AACDEC_SBR_MAX_NOISE] = {noise0, noise1};
  aacdec_sbr_grid_t g = d0->grid;
  g.n_env = static_cast<uint8_t>(aacdec_sbr_merge_borders(&d0->grid, &d1->grid, g.border));
  for (int l = 0; l < g.n_env; l++)
    g.freq_res[l] = 1;

  // Noise floors: as many as the channel with more; a middle border taken
  // from that channel (the first when both have two), moved to the nearest
  // inner envelope border of the merged grid.
  int nq = d0->grid.n_noise > d1->grid.n_noise ? d0->grid.n_noise : d1->grid.n_noise;
  if (g.n_env == 1)
    nq = 1;
  g.n_noise = static_cast<uint8_t>(nq);
  g.noise_border[0] = g.border[0];
  g.noise_border[nq] = g.border[g.n_env];
  if (nq == 2) {
    const aacdec_sbr_grid_t *from = d0->grid.n_noise == 2 ? &d0->grid : &d1->grid;
    int want = from->noise_border[1], best = g.border[1];
    for (int l = 2; l < g.n_env; l++) {
      int dl = g.border[l] - want, db = best - want;
      if ((dl < 0 ? -dl : dl) < (db < 0 ? -db : db))
        best = g.border[l];
    }
    g.noise_border[1] = static_cast<uint8_t>(best);
  }

  // Transient: the one that starts earlier, on the merged envelope that
  // holds its start (the frame's end: the next frame's first envelope).
  int at = -1;
  for (const aacdec_sbr_chdata_t *d : src) {
    if (d->la < 0)
      continue;
    int start = d->grid.border[d->la];
    if (at < 0 || start < at)
      at = start;
  }
  int la = -1;
  if (at >= 0) {
    la = 0;
    while (la < g.n_env && g.border[la + 1] <= at)
      la++;
  }

  static aacdec_sbr_pf_t e[AACDEC_SBR_MAX_ENV][64];
  static aacdec_sbr_pf_t q[2][AACDEC_SBR_MAX_NOISE];
  for (int l = 0; l < g.n_env; l++) {
    int cov[2];
    for (int c = 0; c < 2; c++)
      cov[c] = covering(src[c]->grid.border, src[c]->grid.n_env, g.border[l], g.border[l + 1]);
    for (int k = 0; k < t->n_high; k++) {
      aacdec_sbr_pf_t v[2];
      for (int c = 0; c < 2; c++) {
        int band = src[c]->grid.freq_res[cov[c]] ? k : low_band(t, k);
        v[c] = env[c][cov[c]][band];
      }
      e[l][k] = mean(v[0], v[1]);
    }
  }
  for (int n = 0; n < nq; n++) {
    int cov[2];
    for (int c = 0; c < 2; c++)
      cov[c] = covering(src[c]->grid.noise_border, src[c]->grid.n_noise, g.noise_border[n],
                        g.noise_border[n + 1]);
    for (int k = 0; k < t->n_noise; k++)
      q[n][k] = mean(noise[0][cov[0]][k], noise[1][cov[1]][k]);
  }
  for (int l = 0; l < g.n_env; l++)
    for (int k = 0; k < t->n_high; k++)
      env0[l][k] = e[l][k];
  for (int n = 0; n < nq; n++)
    for (int k = 0; k < t->n_noise; k++)
      noise0[n][k] = q[n][k];
  d0->grid = g;
  d0->la = static_cast<int8_t>(la);
}
