// The graphics screen in a window.  SDL has no paletted textures: graphics
// memory goes into an 8-bit surface carrying the colour registers, is
// blitted to a 32-bit surface and from there into a streaming texture, which
// the renderer scales up by a whole factor.  Keys pressed in the window are
// kept in a buffer of fifteen, as the BIOS keeps them, until asked for.
#include <SDL.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "dos.h"
#include "graphics.h"
#include "keys.h"
#include "presenters.h"

namespace {

SDL_Window *win = nullptr;
SDL_Renderer *renderer = nullptr;
SDL_Texture *texture = nullptr;
SDL_Surface *indexed = nullptr; // graphics memory with the colour registers
SDL_Surface *rgb = nullptr;     // the same in 32-bit colour
bool sdlstarted = false;
std::deque<uint16_t> pressed; // keys pressed in the window, oldest first

bool hasenv(const char *name) {
  const char *v = getenv(name);
  return v && *v;
}

// The largest whole factor that leaves room around the picture on the
// desktop; 2 when the desktop size is not known.
int scalefactor() {
  SDL_DisplayMode dm;
  if (SDL_GetDesktopDisplayMode(0, &dm) != 0 || dm.w <= 0 || dm.h <= 0) return 2;
  int k = 1;
  while (GRAPHCOLS * (k + 1) <= dm.w * 4 / 5 && GRAPHROWS * (k + 1) <= dm.h * 4 / 5) k++;
  return k;
}

// The PC key of a key pressed in the window: typed characters come as text
// input, the keys that type nothing (and Ctrl and Alt with a letter) here.
bool keyofevent(const SDL_KeyboardEvent &e, uint16_t &key) {
  SDL_Keycode sym = e.keysym.sym;
  Uint16 mod = e.keysym.mod;
  static const struct {
    SDL_Keycode sym;
    const char *name;
  } named[] = {{SDLK_RETURN, "Enter"},    {SDLK_KP_ENTER, "Enter"}, {SDLK_ESCAPE, "Esc"},
               {SDLK_TAB, "Tab"},         {SDLK_BACKSPACE, "Bksp"}, {SDLK_UP, "Up"},
               {SDLK_DOWN, "Down"},       {SDLK_LEFT, "Left"},      {SDLK_RIGHT, "Right"},
               {SDLK_HOME, "Home"},       {SDLK_END, "End"},        {SDLK_PAGEUP, "PgUp"},
               {SDLK_PAGEDOWN, "PgDn"},   {SDLK_INSERT, "Ins"},     {SDLK_DELETE, "Del"},
               {SDLK_F1, "F1"},           {SDLK_F2, "F2"},          {SDLK_F3, "F3"},
               {SDLK_F4, "F4"},           {SDLK_F5, "F5"},          {SDLK_F6, "F6"},
               {SDLK_F7, "F7"},           {SDLK_F8, "F8"},          {SDLK_F9, "F9"},
               {SDLK_F10, "F10"},         {SDLK_F11, "F11"},        {SDLK_F12, "F12"},
               {SDLK_PAUSE, "Ctrl-Break"}};
  for (const auto &n : named)
    if (n.sym == sym) return keys::ofname(n.name, key);
  bool letter = sym >= SDLK_a && sym <= SDLK_z;
  bool digit = sym >= SDLK_0 && sym <= SDLK_9;
  if ((mod & KMOD_ALT) && (letter || digit))
    return keys::ofname(std::string("Alt-") + char(letter ? sym - SDLK_a + 'A' : sym), key);
  if ((mod & KMOD_CTRL) && letter)
    return keys::ofname(std::string("Ctrl-") + char(sym - SDLK_a + 'A'), key);
  return false;
}

// ---- finding a display that answers -------------------------------------------
//
// DISPLAY may name a server that is gone or never answers (an SSH session's
// stale forwarding).  SDL would then fall back to a driver without a
// screen, and its libraries write their complaints on the user's terminal.
// So only the drivers of the user's own display are tried, each first in a
// child process that must open a window within a few seconds, and what SDL
// and its libraries say goes to the file DOSKIT_SDLLOG names, or nowhere.

// Where SDL's messages go: a descriptor to append to, -1 when nowhere.
int messagefile() {
  const char *path = getenv("DOSKIT_SDLLOG");
  if (!path || !*path) return -1;
  return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void logmessage(void *, int, SDL_LogPriority, const char *message) {
  int fd = messagefile();
  if (fd < 0) return;
  std::string line = std::string(message) + "\n";
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  ::close(fd);
}

// Standard error sent to the message file (or /dev/null) while SDL starts.
class mutedstderr {
public:
  mutedstderr() {
    fflush(stderr);
    saved_ = dup(2);
    int fd = messagefile();
    if (fd < 0) fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) dup2(fd, 2), ::close(fd);
  }
  ~mutedstderr() {
    fflush(stderr);
    if (saved_ >= 0) dup2(saved_, 2), ::close(saved_);
  }
  mutedstderr(const mutedstderr &) = delete;
  mutedstderr &operator=(const mutedstderr &) = delete;

private:
  int saved_ = -1;
};

// Makes driver the one SDL tries, over an SDL_VIDEODRIVER that is set empty.
void choose(const char *driver) {
  SDL_SetHintWithPriority(SDL_HINT_VIDEODRIVER, driver, SDL_HINT_OVERRIDE);
}

bool isdriver(const char *driver) {
  const char *now = SDL_GetCurrentVideoDriver();
  return now && SDL_strcmp(now, driver) == 0;
}

// Whether SDL's driver opens a window on its display, tried in a child
// process: a server that never answers holds the child, not the program.
bool answers(const char *driver) {
  constexpr int patience_ms = 5000;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid < 0) {
    ::close(ready[0]), ::close(ready[1]);
    return false;
  }
  if (pid == 0) {
    ::close(ready[0]);
    signal(SIGINT, SIG_IGN); // a break is the program's to act on
    mutedstderr quiet;
    choose(driver);
    bool ok = SDL_Init(SDL_INIT_VIDEO) == 0 && isdriver(driver) &&
              SDL_CreateWindow("", 0, 0, GRAPHCOLS, GRAPHROWS, SDL_WINDOW_HIDDEN) != nullptr;
    if (ok && ::write(ready[1], "y", 1) != 1) ok = false;
    _exit(ok ? 0 : 1);
  }
  ::close(ready[1]);
  char got = 0;
  pollfd p{ready[0], POLLIN, 0};
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(patience_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now())
                    .count();
    int r = poll(&p, 1, int(left < 0 ? 0 : left));
    if (r < 0 && errno == EINTR) continue;
    if (r > 0 && ::read(ready[0], &got, 1) != 1) got = 0;
    break;
  }
  ::close(ready[0]);
  if (got != 'y') kill(pid, SIGKILL);
  int status;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return got == 'y';
}

// Starts SDL's video on the driver the user chose with SDL_VIDEODRIVER, or
// else on a display of the user's that answers.
bool startvideo() {
  SDL_LogSetOutputFunction(logmessage, nullptr);
  if (hasenv("SDL_VIDEODRIVER")) {
    mutedstderr quiet;
    return SDL_Init(SDL_INIT_VIDEO) == 0;
  }
  const char *drivers[2] = {hasenv("WAYLAND_DISPLAY") ? "wayland" : nullptr,
                            hasenv("DISPLAY") ? "x11" : nullptr};
  for (const char *driver : drivers) {
    if (!driver || !answers(driver)) continue;
    mutedstderr quiet;
    choose(driver);
    if (SDL_Init(SDL_INIT_VIDEO) == 0) {
      if (isdriver(driver)) return true;
      SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }
  }
  return false;
}

void draw();

// Takes in what happened in the window: keys into the buffer, a picture to
// be drawn again, the window closed.
void pump() {
  SDL_Event e;
  bool again = false; // the window lost its picture
  while (SDL_PollEvent(&e)) {
    uint16_t key;
    switch (e.type) {
    case SDL_QUIT:
      // Closing the window ends the run, as closing a terminal does.
      halt(255);
    case SDL_KEYDOWN:
      if (keyofevent(e.key, key) && pressed.size() < 15) pressed.push_back(key);
      break;
    case SDL_TEXTINPUT:
      // Ctrl and Alt with a letter came as their key already.
      if (SDL_GetModState() & (KMOD_CTRL | KMOD_ALT)) break;
      for (const char *p = e.text.text; *p; p++)
        if ((unsigned char)*p < 0x80 && pressed.size() < 15)
          pressed.push_back(keys::ofascii((unsigned char)*p));
      break;
    case SDL_WINDOWEVENT:
      if (e.window.event == SDL_WINDOWEVENT_EXPOSED ||
          e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED)
        again = true;
      break;
    }
  }
  if (again) {
    draw();
    SDL_RenderPresent(renderer);
  }
}

// Graphics memory through the registers into the texture, onto the renderer.
void draw() {
  SDL_Color colours[256];
  for (int i = 0; i < 256; i++) {
    colours[i].r = platform::level8(platform::colourregs[i * 3]);
    colours[i].g = platform::level8(platform::colourregs[i * 3 + 1]);
    colours[i].b = platform::level8(platform::colourregs[i * 3 + 2]);
    colours[i].a = 255;
  }
  SDL_SetPaletteColors(indexed->format->palette, colours, 0, 256);
  SDL_LockSurface(indexed);
  for (int y = 0; y < GRAPHROWS; y++)
    SDL_memcpy(static_cast<uint8_t *>(indexed->pixels) + y * indexed->pitch,
               graphmem + y * GRAPHCOLS, GRAPHCOLS);
  SDL_UnlockSurface(indexed);
  SDL_BlitSurface(indexed, nullptr, rgb, nullptr);
  SDL_UpdateTexture(texture, nullptr, rgb->pixels, rgb->pitch);
  SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
  SDL_RenderClear(renderer);
  SDL_RenderCopy(renderer, texture, nullptr, nullptr);
}

} // namespace

bool platform::sdlview::open() {
  if (win) return true;
  // A window needs a display; SDL_VIDEODRIVER=dummy gives one without a
  // screen, for tests.
  if (!hasenv("DISPLAY") && !hasenv("WAYLAND_DISPLAY") && !hasenv("SDL_VIDEODRIVER")) return false;
  // Ctrl-C and the other signals stay the platform's.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (!sdlstarted) {
    if (!startvideo()) return false;
    sdlstarted = true;
  }
  mutedstderr quiet;
  int k = scalefactor();
  // The program's name, as a terminal's title would show it.
  win =
      SDL_CreateWindow(program_invocation_short_name, SDL_WINDOWPOS_CENTERED,
                       SDL_WINDOWPOS_CENTERED, GRAPHCOLS * k, GRAPHROWS * k, SDL_WINDOW_RESIZABLE);
  if (win) renderer = SDL_CreateRenderer(win, -1, 0);
  if (renderer) {
    // Whole factors only, so every pixel of the picture is a square block.
    SDL_RenderSetLogicalSize(renderer, GRAPHCOLS, GRAPHROWS);
    SDL_RenderSetIntegerScale(renderer, SDL_TRUE);
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                GRAPHCOLS, GRAPHROWS);
  }
  indexed = SDL_CreateRGBSurfaceWithFormat(0, GRAPHCOLS, GRAPHROWS, 8, SDL_PIXELFORMAT_INDEX8);
  rgb = SDL_CreateRGBSurfaceWithFormat(0, GRAPHCOLS, GRAPHROWS, 32, SDL_PIXELFORMAT_ARGB8888);
  if (!win || !renderer || !texture || !indexed || !rgb) {
    close();
    return false;
  }
  SDL_StartTextInput();
  pressed.clear();
  return true;
}

bool platform::sdlview::active() {
  return win != nullptr;
}

void platform::sdlview::close() {
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (win) SDL_DestroyWindow(win);
  if (indexed) SDL_FreeSurface(indexed);
  if (rgb) SDL_FreeSurface(rgb);
  texture = nullptr, renderer = nullptr, win = nullptr, indexed = nullptr, rgb = nullptr;
  pressed.clear();
  // Whatever the window left behind (a close request among them) goes with it.
  if (sdlstarted) SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

void platform::sdlview::show() {
  if (!win) return;
  draw();
  SDL_RenderPresent(renderer);
  pump();
}

int platform::sdlview::waitkey(bool (*other)()) {
  for (;;) {
    pump();
    if (!pressed.empty()) {
      uint16_t k = pressed.front();
      pressed.pop_front();
      return k;
    }
    if (other()) return -1;
    SDL_WaitEventTimeout(nullptr, 10);
  }
}

bool platform::sdlview::keywaiting() {
  if (!win) return false;
  pump();
  return !pressed.empty();
}

bool platform::sdlview::takebreak() {
  if (!win) return false;
  pump();
  for (auto it = pressed.begin(); it != pressed.end(); ++it)
    if ((*it & 0xFF) == 3 || *it == 0) {
      pressed.erase(it);
      return true;
    }
  return false;
}

bool platform::sdlview::readback(std::vector<uint32_t> &pixels, int &w, int &h) {
  if (!win) return false;
  draw();
  if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0) return false;
  pixels.assign(size_t(w) * size_t(h), 0);
  if (SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGB888, pixels.data(), w * 4) != 0)
    return false;
  for (auto &p : pixels) p &= 0xFFFFFF;
  SDL_RenderPresent(renderer);
  return true;
}
