// The viewer's window: the screen painted by the renderer after every
// main-queue turn that ran something, mouse presses as touches through the
// windows' hit test, keys for the platform's gestures and life cycle.
//
// Keys: Escape swipes back from the left edge, R rotates, B sends the app to
// the background and F brings it back, Q closes. --press-button (for the
// smoke test) pushes a press and release at the fixture button's centre
// and closes once its action ran (or fails after 30 s); --shot FILE writes
// the first painted frame as a PNG and closes.
//
// --screen NAME shows a screen of the kit or the login by its golden's name
// (screens.h) on the golden's device, or on the one --device names; the
// app's resources come from ORVANTA_RESOURCES, else the source tree's.
#include "window.h"

#include <SDL2/SDL.h>
#include <getopt.h>
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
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
#include "screens.h"

namespace ui = orv::platform::ui;

namespace {

struct ViewerOptions {
  std::string fixture = "buttons";
  std::string screen;  // a screen of the kit or the login instead of a fixture
  std::string device;  // "phone" or "tablet"; empty: the screen's own
  std::string shot;
  double zoom = 1;
  bool pressButton = false;
};

std::string Resources() {
  const char* env = std::getenv("ORVANTA_RESOURCES");
  return env && *env ? env : ORV_APP_RESOURCES;
}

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
  static const option longOpts[] = {
      {"window", no_argument, nullptr, 'w'},       {"fixture", required_argument, nullptr, 'f'},
      {"zoom", required_argument, nullptr, 'z'},   {"press-button", no_argument, nullptr, 'p'},
      {"screen", required_argument, nullptr, 's'}, {"device", required_argument, nullptr, 'd'},
      {"shot", required_argument, nullptr, 'o'},   {nullptr, 0, nullptr, 0}};
  optind = 1;
  int c;
  while ((c = getopt_long(argc, argv, "", longOpts, nullptr)) != -1) {
    switch (c) {
      case 'w':
        break;
      case 'f':
        o->fixture = optarg;
        break;
      case 'z':
        o->zoom = std::atof(optarg);
        break;
      case 'p':
        o->pressButton = true;
        break;
      case 's':
        o->screen = optarg;
        break;
      case 'd':
        o->device = optarg;
        break;
      case 'o':
        o->shot = optarg;
        break;
      default:
        return 2;
    }
  }
  if (!o->device.empty() && o->device != "phone" && o->device != "tablet") {
    std::fprintf(stderr, "orvanta: --device takes phone or tablet\n");
    return 2;
  }
  if (!(o->zoom > 0.2 && o->zoom <= 4)) {
    std::fprintf(stderr, "orvanta: --zoom takes 0.25 to 4\n");
    return 2;
  }
  return 0;
}

// What the window shows and how it ends.
struct Shown {
  std::string title;
  double zoom = 1;
  std::string shot;          // the first frame written there, then the end
  bool pressButton = false;  // the fixture's button pressed, then the end
  const ui::render::Fixture* fixture = nullptr;
  std::function<bool()> keepGoing;  // unset: until the window is closed
};

// Shows the installed runtime's screen in a window until it is closed (or
// `keepGoing` says stop), pumping the main queue after every batch of
// events: 0, 1 when --press-button or --shot failed, 3 when no window opens.
int windowLoop(const Shown& o) {
  auto& main = orv::platform::MainQueue::shared();
  const auto* fixture = o.fixture;
  // Plain pixels to the window: no OpenGL driver is loaded for the
  // window's framebuffer (it would be unloaded at the end with memory it
  // still holds).
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "orvanta: no display: %s\n", SDL_GetError());
    return 3;
  }
  // Without a display SDL falls back to a driver that shows nothing (the
  // console's or an off-screen one): a window nobody sees is no window.
  const char* driver = SDL_GetCurrentVideoDriver();
  const char* asked = std::getenv("SDL_VIDEODRIVER");
  if (driver == nullptr || ((asked == nullptr || asked[0] == '\0') && std::strcmp(driver, "x11") != 0 &&
                            std::strcmp(driver, "wayland") != 0)) {
    std::fprintf(stderr, "orvanta: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set%s%s)\n",
                 driver != nullptr ? "; SDL found only " : "", driver != nullptr ? driver : "");
    SDL_Quit();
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
  while (running && (!o.keepGoing || o.keepGoing())) {
    const auto size = screenSize();
    const int w = static_cast<int>(std::ceil(size.width * o.zoom)),
              h = static_cast<int>(std::ceil(size.height * o.zoom));
    if (!window) {
      window = SDL_CreateWindow(o.title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, w, h, 0);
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
      if (!o.shot.empty()) {
        if (!ui::render::Renderer::writeScreenPng(o.shot, o.zoom)) {
          std::fprintf(stderr, "orvanta: could not write %s\n", o.shot.c_str());
          rc = 1;
        }
        running = false;
      }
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
    if (o.pressButton && !pushed && fixture && fixture->button) {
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
          case SDL_QUIT:
            running = false;
            break;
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
                ui::rotateInterface(
                    portrait ? ui::InterfaceOrientation::kLandscapeLeft : ui::InterfaceOrientation::kPortrait, false);
              });
            }
            if (key == SDLK_b)
              main.post([&app] {
                app.resignActive();
                app.enterBackground();
              });
            if (key == SDLK_f)
              main.post([&app] {
                app.enterForeground();
                app.becomeActive();
              });
            break;
          }
          case SDL_WINDOWEVENT:
            dirty = true;
            break;
          default:
            break;
        }
      } while (SDL_PollEvent(&e));
    }
    if (main.runUntilIdle() > 0) dirty = true;
    if (o.pressButton && fixture) {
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
  return rc;
}

int viewerLoop(const ViewerOptions& o) {
  auto& main = orv::platform::MainQueue::shared();
  // Before the first view: the views are laid out as they are painted.
  ui::render::usePangoMeasurer();
  std::optional<ui::render::Fixture> fixture;
  std::shared_ptr<void> screen;
  if (!o.screen.empty()) {
    screen = viewer::openScreen(o.screen, Resources());
    if (!screen) {
      std::fprintf(stderr, "orvanta: no screen %s from the resources in %s\n", o.screen.c_str(), Resources().c_str());
      return 2;
    }
  } else {
    fixture = ui::render::makeFixture(o.fixture);
    if (!fixture) {
      std::fprintf(stderr, "orvanta: no fixture %s; there are:", o.fixture.c_str());
      for (const auto& n : ui::render::fixtureNames()) std::fprintf(stderr, " %s", n.c_str());
      std::fprintf(stderr, "\n");
      return 2;
    }
  }
  main.runUntilIdle();
  Shown shown;
  shown.title = "orvanta: " + (o.screen.empty() ? o.fixture : o.screen);
  shown.zoom = o.zoom;
  shown.shot = o.shot;
  shown.pressButton = o.pressButton;
  shown.fixture = fixture ? &*fixture : nullptr;
  const int rc = windowLoop(shown);
  ui::UiContext::current().tearDown();
  main.runUntilIdle();
  screen.reset();
  fixture.reset();
  main.runUntilIdle();
  return rc;
}

}  // namespace

int RunAppWindow(double zoom, const std::function<bool()>& keepGoing) {
  Shown shown;
  shown.title = "orvanta: app";
  shown.zoom = zoom;
  shown.keepGoing = keepGoing;
  return windowLoop(shown);
}

int RunWindow(int argc, char** argv) {
  ViewerOptions o;
  if (int rc = parse(argc, argv, &o); rc != 0) return rc;
  if (o.screen == "list") {
    for (const auto& name : viewer::screenNames()) {
      std::printf("%s (%s)\n", name.c_str(),
                  *viewer::screenIdiom(name) == orv::platform::Idiom::kPad ? "tablet" : "phone");
    }
    return 0;
  }
  orv::platform::DeviceProfile device;
  if (!o.screen.empty()) {
    const auto idiom = viewer::screenIdiom(o.screen);
    if (!idiom) {
      std::fprintf(stderr, "orvanta: no screen %s (--screen list names them)\n", o.screen.c_str());
      return 2;
    }
    const bool pad = o.device.empty() ? *idiom == orv::platform::Idiom::kPad : o.device == "tablet";
    if (pad) device = orv::platform::DeviceProfile::pad();
  } else if (o.device == "tablet") {
    device = orv::platform::DeviceProfile::pad();
  }
  char root[] = "/tmp/orvanta-view-XXXXXX";
  if (!mkdtemp(root)) return 3;
  int rc = 0;
  {
    orv::platform::Runtime::Options options;
    options.root = root;
    options.device = device;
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
