// camsim's window (SDL2). The stand-in's VOUT tap copies each composed
// picture into one shared frame under a lock; the window thread shows the
// newest one at its own pace and handles the window's events.
#include "sim/camsim/window.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "sim/dsp/dsp_model.h"

namespace {

// Planes are packed without row padding and chroma is halved both ways: 720x480 takes 345600 + 2 *
// 86400 = 518400 bytes.
struct frame {
  std::vector<uint8_t> planes;  // Y, then U, then V
  int w = 0, h = 0;
  unsigned seq = 0;
};

// Guards shared, which tap writes and show reads; show's local copy needs no lock.
std::mutex lock;
frame shared;
std::atomic<bool> stopping{false};
std::thread shower;

void tap(const uint8_t *y, const uint8_t *u, const uint8_t *v, int w, int h)
{
  size_t ys = size_t(w) * size_t(h), cs = size_t(w / 2) * size_t(h / 2);
  std::lock_guard<std::mutex> g(lock);
  shared.planes.resize(ys + 2 * cs);
  memcpy(shared.planes.data(), y, ys);
  memcpy(shared.planes.data() + ys, u, cs);
  memcpy(shared.planes.data() + ys + cs, v, cs);
  shared.w = w;
  shared.h = h;
  shared.seq++;
}

void show(SDL_Window *win, SDL_Renderer *ren)
{
  SDL_Texture *tex = nullptr;
  int tw = 0, th = 0;
  // Equals the initial shared.seq, so nothing is copied before the first tap.
  unsigned seen = 0;
  frame local;
  while (!stopping.load()) {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
    }  // closing the window ends nothing on the board
    {
      // Only the copy is made under the lock, so tap never waits for the texture upload or the
      // present. Pictures that arrive between two passes are skipped, as only the latest is kept.
      std::lock_guard<std::mutex> g(lock);
      if (shared.seq != seen) {
        local.planes = shared.planes;
        local.w = shared.w;
        local.h = shared.h;
        seen = shared.seq;
      }
    }
    // A texture's size is fixed when it is created, so a new picture size needs a new one; local.w
    // stays 0 until a picture has come.
    if (local.w > 0 && (local.w != tw || local.h != th)) {
      if (tex)
        SDL_DestroyTexture(tex);
      tex = SDL_CreateTexture(ren, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, local.w, local.h);
      tw = local.w;
      th = local.h;
      SDL_SetWindowSize(win, tw, th);
    }
    if (tex && !local.planes.empty()) {
      size_t ys = size_t(tw) * size_t(th), cs = size_t(tw / 2) * size_t(th / 2);
      (void)SDL_UpdateYUVTexture(tex, nullptr, local.planes.data(), tw, local.planes.data() + ys, tw / 2,
                                 local.planes.data() + ys + cs, tw / 2);
      (void)SDL_RenderClear(ren);
      (void)SDL_RenderCopy(ren, tex, nullptr, nullptr);
      SDL_RenderPresent(ren);
    }
    // Caps the loop at about 60 passes a second and delays the check of stopping by as much.
    SDL_Delay(16);
  }
  // Must happen before run destroys the renderer that owns the texture.
  if (tex)
    SDL_DestroyTexture(tex);
}

// The window thread: SDL is set up, used and closed on this one thread.
void run(std::promise<int> *ready)
{
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    fprintf(stderr, "camsim: --window: %s\n", SDL_GetError());
    ready->set_value(-1);
    return;
  }
  SDL_Window *win = SDL_CreateWindow("camsim", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 720, 480, 0);
  SDL_Renderer *ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
  if (win && !ren)
    ren = SDL_CreateRenderer(win, -1, SDL_RENDERER_SOFTWARE);
  if (!win || !ren) {
    fprintf(stderr, "camsim: --window: %s\n", SDL_GetError());
    if (win)
      SDL_DestroyWindow(win);
    SDL_Quit();
    ready->set_value(-1);
    return;
  }
  // ready lives on window_start's stack, and that call may return once the value is set, so the
  // pointer is not used after this.
  ready->set_value(0);
  show(win, ren);
  SDL_DestroyRenderer(ren);
  SDL_DestroyWindow(win);
  SDL_Quit();
}

}  // namespace

int window_start(void)
{
  std::promise<int> ready;
  std::future<int> result = ready.get_future();
  stopping.store(false);
  // A running window must be stopped first: assigning to a joinable std::thread terminates the
  // program.
  shower = std::thread(run, &ready);
  // Blocks until run reports; after a failure the join leaves shower unjoinable, so window_stop
  // does nothing.
  if (result.get() != 0) {
    shower.join();
    return -1;
  }
  dsp_model_set_vout_tap(tap);
  return 0;
}

void window_stop(void)
{
  if (!shower.joinable())
    return;
  dsp_model_set_vout_tap(nullptr);
  stopping.store(true);
  shower.join();
}
