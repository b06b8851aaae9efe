// The viewer's window: the screen painted by the renderer after every
// main-queue turn that ran something, mouse presses as touches through the
// windows' hit test, keys for the platform's gestures and life cycle.
//
// Keys: Escape swipes back from the left edge, R rotates, B sends the app to
// the background and F brings it back, Q closes. --press-button (for the
// smoke test) pushes a press and release at the fixture button's centre
// and closes once its action ran (or fails after 30 s).
#include "window.h"

#include <SDL2/SDL.h>
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <cairo.h>

#include "platform/application.h"
#include "platform/main_queue.h"
#include "platform/runtime.h"
#include "platform/ui/control.h"
#include "platform/ui/render/fixtures.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/window.h"

namespace ui = orv::platform::ui;

namespace {

struct ViewerOptions {
  std::string fixture = "buttons";
  double zoom = 1;
  bool pressButton = false;
};

// Touches from the mouse, delivered as the test driver delivers them: the
// window whose hit test takes the point, then phases to that window.
class Pointer {
 public:
  void press(ui::Point p) {
    touch_ = std::make_shared<ui::Touch>();
    for (const auto& w : ui::UiContext::current().windowsFrontToBack()) {
      const ui::Point local{p.x - w->frame().origin.x, p.y - w->frame().origin.y};
      if (w->hitTest(local, nullptr)) {
        touch_->window = w;
        touch_->windowLocation = local;
        break;
      }
    }
    send(ui::TouchPhase::kBegan);
  }
  void move(ui::Point p) {
    if (!touch_) return;
    if (auto w = touch_->window.lock()) touch_->windowLocation = {p.x - w->frame().origin.x, p.y - w->frame().origin.y};
    send(ui::TouchPhase::kMoved);
  }
  void release() {
    if (!touch_) return;
    send(ui::TouchPhase::kEnded);
    touch_.reset();
  }
  bool down() const { return touch_ != nullptr; }

 private:
  void send(ui::TouchPhase phase) {
    auto touch = touch_;
    orv::platform::MainQueue::shared().post([touch, phase] {
      touch->previousWindowLocation = touch->windowLocation;
      touch->phase = phase;
      ui::Event event;
      event.touches = {touch};
      if (auto w = touch->window.lock()) w->sendEvent(event);
    });
  }
  std::shared_ptr<ui::Touch> touch_;
};

int parse(int argc, char** argv, ViewerOptions* o) {
  static const option longOpts[] = {{"window", no_argument, nullptr, 'w'},
                                    {"fixture", required_argument, nullptr, 'f'},
                                    {"zoom", required_argument, nullptr, 'z'},
                                    {"press-button", no_argument, nullptr, 'p'},
                                    {nullptr, 0, nullptr, 0}};
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", longOpts, nullptr)) != -1) {
    switch (c) {
      case 'w': break;
      case 'f': o->fixture = optarg; break;
      case 'z': o->zoom = std::atof(optarg); break;
      case 'p': o->pressButton = true; break;
      default: return 2;
    }
  }
  if (!(o->zoom > 0.2 && o->zoom <= 4)) {
    std::fprintf(stderr, "orvanta: --zoom takes 0.25 to 4\n");
    return 2;
  }
  return 0;
}

int viewerLoop(const ViewerOptions& o) {
  auto& main = orv::platform::MainQueue::shared();
  ui::render::usePangoMeasurer();
  auto fixture = ui::render::makeFixture(o.fixture);
  if (!fixture) {
    std::fprintf(stderr, "orvanta: no fixture %s; there are:", o.fixture.c_str());
    for (const auto& n : ui::render::fixtureNames()) std::fprintf(stderr, " %s", n.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  main.runUntilIdle();
  // Plain pixels to the window: no OpenGL driver is loaded for the
  // window's framebuffer (it would be unloaded at the end with memory it
  // still holds).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "orvanta: no display: %s\n", SDL_GetError());
    return 3;
  }
  int rc = 0;
  SDL_Window* window = nullptr;
  SDL_Renderer* renderer = nullptr;
  SDL_Texture* texture = nullptr;
  int texW = 0, texH = 0;
  Pointer pointer;
  bool running = true, dirty = true, pushed = false;
  const Uint64 start = SDL_GetTicks64();
  auto screenSize = [] { return ui::Screen::main().bounds().size; };
  auto toPoints = [&](int x, int y) { return ui::Point{x / o.zoom, y / o.zoom}; };
  while (running) {
    const auto size = screenSize();
    const int w = static_cast<int>(std::ceil(size.width * o.zoom)), h = static_cast<int>(std::ceil(size.height * o.zoom));
    if (!window) {
      window = SDL_CreateWindow(("orvanta: " + o.fixture).c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
      renderer = window ? SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE) : nullptr;
      if (!renderer) {
        std::fprintf(stderr, "orvanta: no window: %s\n", SDL_GetError());
        rc = 3;
        break;
      }
    }
    if (texW != w || texH != h) {  // first time, or rotated
      if (texture) SDL_DestroyTexture(texture);
      SDL_SetWindowSize(window, w, h);
      texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
      texW = w;
      texH = h;
      dirty = true;
    }
    if (dirty) {
      auto ctx = ui::render::Renderer::renderScreen(o.zoom);
      if (ctx->valid()) {
        cairo_surface_flush(ctx->surface());
        SDL_UpdateTexture(texture, nullptr, cairo_image_surface_get_data(ctx->surface()),
                          cairo_image_surface_get_stride(ctx->surface()));
      }
      SDL_RenderClear(renderer);
      SDL_RenderCopy(renderer, texture, nullptr, nullptr);
      SDL_RenderPresent(renderer);
      dirty = false;
    }
    if (o.pressButton && !pushed && fixture->button) {
      // Through SDL's own queue, as a person's click arrives.
      const ui::Rect fr = fixture->button->convertRectTo(fixture->button->bounds(), nullptr);
      SDL_Event down{}, up{};
      down.type = SDL_MOUSEBUTTONDOWN;
      down.button.button = SDL_BUTTON_LEFT;
      down.button.state = SDL_PRESSED;
      down.button.x = static_cast<Sint32>(fr.midX() * o.zoom);
      down.button.y = static_cast<Sint32>(fr.midY() * o.zoom);
      down.button.windowID = SDL_GetWindowID(window);
      up = down;
      up.type = SDL_MOUSEBUTTONUP;
      up.button.state = SDL_RELEASED;
      SDL_PushEvent(&down);
      SDL_PushEvent(&up);
      pushed = true;
    }
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 16)) {
      do {
        switch (e.type) {
          case SDL_QUIT: running = false; break;
          case SDL_MOUSEBUTTONDOWN:
            if (e.button.button == SDL_BUTTON_LEFT) pointer.press(toPoints(e.button.x, e.button.y));
            break;
          case SDL_MOUSEMOTION:
            if (pointer.down()) pointer.move(toPoints(e.motion.x, e.motion.y));
            break;
          case SDL_MOUSEBUTTONUP:
            if (e.button.button == SDL_BUTTON_LEFT) pointer.release();
            break;
          case SDL_MOUSEWHEEL: {
            // The wheel drags the content under the mouse.
            int mx = 0, my = 0;
            SDL_GetMouseState(&mx, &my);
            const ui::Point at = toPoints(mx, my);
            pointer.press(at);
            pointer.move({at.x - e.wheel.x * 20.0, at.y + e.wheel.y * 20.0});
            pointer.release();
            break;
          }
          case SDL_KEYDOWN: {
            const auto key = e.key.keysym.sym;
            auto& app = orv::platform::Application::sharedApplication().testing();
            if (key == SDLK_q) running = false;
            if (key == SDLK_ESCAPE) {  // a swipe back from the left edge
              const double mid = screenSize().height / 2;
              pointer.press({2, mid});
              pointer.move({120, mid});
              pointer.move({240, mid});
              pointer.release();
            }
            if (key == SDLK_r) {
              const bool portrait = ui::UiContext::current().orientation() == ui::InterfaceOrientation::kPortrait;
              main.post([portrait] {
                ui::rotateInterface(portrait ? ui::InterfaceOrientation::kLandscapeLeft : ui::InterfaceOrientation::kPortrait, false);
              });
            }
            if (key == SDLK_b) main.post([&app] { app.resignActive(); app.enterBackground(); });
            if (key == SDLK_f) main.post([&app] { app.enterForeground(); app.becomeActive(); });
            break;
          }
          case SDL_WINDOWEVENT: dirty = true; break;
          default: break;
        }
      } while (SDL_PollEvent(&e));
    }
    if (main.runUntilIdle() > 0) dirty = true;
    if (o.pressButton) {
      if (*fixture->presses > 0) {
        std::printf("button pressed\n");
        running = false;
      } else if (SDL_GetTicks64() - start > 30000) {
        std::fprintf(stderr, "orvanta: the button's action did not run\n");
        rc = 1;
        running = false;
      }
    }
  }
  if (texture) SDL_DestroyTexture(texture);
  if (renderer) SDL_DestroyRenderer(renderer);
  if (window) SDL_DestroyWindow(window);
  SDL_Quit();
  ui::UiContext::current().tearDown();
  main.runUntilIdle();
  fixture.reset();
  return rc;
}

}  // namespace

int RunWindow(int argc, char** argv) {
  ViewerOptions o;
  if (int rc = parse(argc, argv, &o); rc != 0) return rc;
  char root[] = "/tmp/orvanta-view-XXXXXX";
  if (!mkdtemp(root)) return 3;
  int rc = 0;
  {
    orv::platform::Runtime::Options options;
    options.root = root;
    orv::platform::Runtime runtime(options);
    auto* previous = runtime.install();
    runtime.mainQueue().bindCurrentThread();
    rc = viewerLoop(o);
    runtime.uninstall(previous);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  return rc;
}
