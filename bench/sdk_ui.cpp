// The screen watermark's overlay, as made on every window change: five
// bands built, laid out and rendered at scale 2 over a phone screen,
// against the renderer drawing five plain rotated labels of the same text.
// The gesture lock's background: a 375 × 667 window image at scale 1
// blurred with the lock's parameters, against the three box convolutions
// alone; and the gesture code's 1000-pass hash against 1000 plain SHA-256
// calls over the same bytes.
// The secure keyboard's key presses, each rewriting the field with the
// code's echo, against as many characters inserted into a plain field.
// The gesture lock's guard: touch events through a window carrying its
// observer, each that begins or ends restarting the idle timer, against
// the same events through a window without it.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "base/tools/crypto.h"
#include "platform/ui/draw/bitmap.h"
#include "sdk/ui/gesture_lock_hash.h"
#include "sdk/ui/image_effects.h"

#include "platform/keychain.h"
#include "platform/main_queue.h"
#include "platform/ui/label.h"
#include "platform/ui/render/renderer.h"
#include "platform/ui/text_field.h"
#include "platform/ui/view_controller.h"
#include "platform/ui/window.h"
#include "sdk/config/config.h"
#include "sdk/context/config_records.h"
#include "sdk/context/sdk_ctx.h"
#include "sdk/ui/gesture_lock_agent.h"
#include "sdk/ui/gesture_lock_configuration_agent.h"
#include "sdk/ui/safe_keyboard.h"
#include "sdk/ui/watermark_view.h"
#include "support/random_bitmap.h"
#include "security/crypt/app_crypt.h"
#include "security/keyspace/keyspace.h"
#include "security/keyspace/keyspace_hooks.h"
#include "support/ui_runtime.h"
#include "tunnel/api/kvy_api.h"

namespace {

namespace ui = orv::platform::ui;
using orv::bench::BenchRuntime;

const std::string kText = "alice 2026-12-15 09:30:00";

void ours_watermark_overlay_render(benchmark::State& state) {
  BenchRuntime rt;
  ui::render::usePangoMeasurer();
  for (auto _ : state) {
    auto overlay = orv::sdk::OrvantaWaterMarkView::initWithText(
        kText, 0.5f, ui::Color::rgba(199 / 255.0, 237 / 255.0, 204 / 255.0, 100 / 255.0), 0, false);
    overlay->layoutIfNeeded();
    auto image = ui::snapshotView(*overlay, 2);
    benchmark::DoNotOptimize(image->bitmap());
  }
}

void ref_watermark_overlay_render(benchmark::State& state) {
  BenchRuntime rt;
  ui::render::usePangoMeasurer();
  for (auto _ : state) {
    auto overlay = ui::make<ui::View>(ui::Screen::main().bounds());
    for (int t = 0; t < 5; ++t) {
      auto label = ui::make<ui::Label>(ui::Rect{0, 0, 560, 50});
      label->setText(kText);
      label->setFont(ui::Font::named("helvetica-Bold", 20));
      label->setTransform(ui::Affine::rotation(-std::numbers::pi / 4));
      label->setCenter({187.5, 66.7 + t * 133.4});
      overlay->addSubview(label);
    }
    overlay->layoutIfNeeded();
    auto image = ui::snapshotView(*overlay, 2);
    benchmark::DoNotOptimize(image->bitmap());
  }
}

void ours_gesture_lock_blur(benchmark::State& state) {
  BenchRuntime rt;
  auto image = ui::Image::withBitmap(orv::bench::RandomOpaqueBitmap(375, 667), 1);
  for (auto _ : state) {
    auto out = orv::sdk::OrvantaUIImageAddition::applyBlurImage(*image, 25, ui::Color::white(1.0, 0.7), 1.3, nullptr);
    benchmark::DoNotOptimize(out);
  }
}

// The passes at the size the recipe blurs at: the image at the screen's scale.
void ref_gesture_lock_blur(benchmark::State& state) {
  BenchRuntime rt;
  const double scale = ui::Screen::main().scale();
  ui::Bitmap a = orv::bench::RandomOpaqueBitmap(static_cast<int>(375 * scale), static_cast<int>(667 * scale));
  ui::Bitmap b = *ui::Bitmap::make(a.width, a.height);
  const int n = orv::sdk::OrvantaUIImageAddition::boxSizeForRadius(25 * scale);
  for (auto _ : state) {
    ui::boxConvolve(a, b, n);
    ui::boxConvolve(b, a, n);
    ui::boxConvolve(a, b, n);
    benchmark::DoNotOptimize(b.data.data());
  }
}

void ours_gesture_hash(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(orv::sdk::GestureLockHash("1236"));
}

void ref_gesture_hash(benchmark::State& state) {
  const std::string bytes = std::string(64, 'A') + orv::sdk::kGestureLockSalt;
  unsigned char digest[32];
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) Orvanta_SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
}

// A field in a shown window, taking the input focus.
struct FocusedField {
  std::shared_ptr<ui::Window> window = ui::make<ui::Window>();
  std::shared_ptr<ui::TextField> field = ui::make<ui::TextField>(ui::Rect{20, 100, 280, 30});
  explicit FocusedField(std::shared_ptr<ui::View> inputView) {
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->rootViewController()->view()->addSubview(field);
    window->makeKeyAndVisible();
    field->setInputView(std::move(inputView));
    if (!field->becomeFirstResponder()) std::abort();
  }
  ~FocusedField() { window->setHidden(true); }
};

void ours_safe_keyboard_1000_presses(benchmark::State& state) {
  BenchRuntime rt;
  auto keyboard = orv::sdk::SafeKeyboard::safeKeyboardWithDelegate(std::weak_ptr<orv::sdk::SafeKeyboardDelegate>{});
  FocusedField focused(keyboard);
  if (keyboard->textInput() == nullptr) std::abort();
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      keyboard->letterButtons()[i % 26]->sendActionsForControlEvents(ui::kTouchUpInside);
    }
    benchmark::DoNotOptimize(focused.field->text16().size());
    state.PauseTiming();
    focused.field->setText(keyboard->setSafeCode(""));
    state.ResumeTiming();
  }
}

void ref_safe_keyboard_1000_presses(benchmark::State& state) {
  BenchRuntime rt;
  FocusedField focused(nullptr);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) focused.field->insertText(std::string(1, char('a' + i % 26)));
    benchmark::DoNotOptimize(focused.field->text16().size());
    state.PauseTiming();
    focused.field->setText("");
    state.ResumeTiming();
  }
}

char* GuardBenchAppId() { return strdup("a.b.app"); }

// A shown window and 1,000 touch events for it: 250 touches that begin,
// move twice and end.
struct TouchedWindow {
  std::shared_ptr<ui::Window> window = ui::make<ui::Window>();
  std::vector<std::shared_ptr<ui::Touch>> touches;
  TouchedWindow() {
    window->setRootViewController(std::make_shared<ui::ViewController>());
    window->makeKeyAndVisible();
    for (int i = 0; i < 250; ++i) {
      auto touch = std::make_shared<ui::Touch>();
      touch->window = window;
      touch->windowLocation = {100.0 + i % 100, 200.0 + i % 200};
      touches.push_back(touch);
    }
  }
  ~TouchedWindow() { window->setHidden(true); }
  void send(const std::shared_ptr<ui::Touch>& touch, ui::TouchPhase phase) {
    touch->previousWindowLocation = touch->windowLocation;
    touch->phase = phase;
    if (phase == ui::TouchPhase::kMoved) touch->windowLocation.y += 5;
    ui::Event event;
    event.touches = {touch};
    window->sendEvent(event);
  }
  void thousandEvents() {
    for (const auto& touch : touches) {
      send(touch, ui::TouchPhase::kBegan);
      send(touch, ui::TouchPhase::kMoved);
      send(touch, ui::TouchPhase::kMoved);
      send(touch, ui::TouchPhase::kEnded);
    }
  }
};

// The key space, a configuration with user alice and her stored gesture:
// what the guard reads before it times anything.
struct GuardStore {
  std::string folder = (std::filesystem::temp_directory_path() / "orv-bench-guard").string();
  std::unique_ptr<orv::platform::Keychain> kc;
  bool ok = false;
  GuardStore() {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder + "/work");
    kc = std::make_unique<orv::platform::Keychain>(
        orv::platform::KeychainConfig{{"SEED1", "a.b.app", {"SEED1.a.b.orvanta.keyspace"}}, folder + "/keychain"});
    orv::keyspace::setKeychain(kc.get());
    KeySpace_Hooks hooks{};
    hooks.getAppId = GuardBenchAppId;
    KeySpace_SetHooks(&hooks);
    if (Orvanta_SetRootKey(nullptr, 0, nullptr, 0) != 0) return;
    KVY_SetInitState(KVY_INIT_READY);
    if (Orvanta_SDK_Config_SetPath((folder + "/work").c_str()) != 0 || !orv::sdk::CreateCtx()) return;
    auto base = std::make_shared<ORVANTA_BASE_CONFIG_S>();
    base->userName = "alice";
    orv::sdk::config::PublishBase(base);
    ok = orv::sdk::OrvantaGestureLockConfigurationAgent::getInstance()->setGestureLockCode("1236");
  }
  ~GuardStore() {
    Orvanta_SDK_Config_Uninit();
    orv::sdk::DestroyCtx();
    KVY_SetInitState(KVY_INIT_NONE);
    orv::keyspace::setKeychain(nullptr);
    std::filesystem::remove_all(folder);
  }
};

void ours_gesture_guard_1000_touches(benchmark::State& state) {
  BenchRuntime rt;
  GuardStore store;
  if (!store.ok) return state.SkipWithError("the gesture store could not be set up");
  TouchedWindow touched;
  auto guard = orv::sdk::OrvantaGestureLockAgent::getInstance();
  if (!orv::sdk::OrvantaGestureLockAgent::isExistGestureLockCode()) return state.SkipWithError("no gesture stored");
  for (auto _ : state) {
    touched.thousandEvents();
    rt.runtime().mainQueue().runUntilIdle();  // the idle timer restarted per touch that began or ended
  }
  if (!orv::sdk::OrvantaGestureLockAgent::idleTimerRunning()) state.SkipWithError("the idle timer never started");
}

void ref_gesture_guard_1000_touches(benchmark::State& state) {
  BenchRuntime rt;
  TouchedWindow touched;
  for (auto _ : state) {
    touched.thousandEvents();
    rt.runtime().mainQueue().runUntilIdle();
  }
}

}  // namespace

BENCHMARK(ours_gesture_guard_1000_touches)->Name("ours/gesture_guard_1000_touches")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_gesture_guard_1000_touches)->Name("ref/gesture_guard_1000_touches")->Unit(benchmark::kMillisecond);
BENCHMARK(ours_gesture_lock_blur)->Name("ours/gesture_lock_blur_375x667")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_gesture_lock_blur)->Name("ref/gesture_lock_blur_375x667")->Unit(benchmark::kMillisecond);
BENCHMARK(ours_gesture_hash)->Name("ours/gesture_hash_1000_passes")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_gesture_hash)->Name("ref/gesture_hash_1000_passes")->Unit(benchmark::kMillisecond);
BENCHMARK(ours_safe_keyboard_1000_presses)->Name("ours/safe_keyboard_1000_presses")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_safe_keyboard_1000_presses)->Name("ref/safe_keyboard_1000_presses")->Unit(benchmark::kMillisecond);
BENCHMARK(ours_watermark_overlay_render)->Name("ours/watermark_overlay_render")->Unit(benchmark::kMillisecond);
BENCHMARK(ref_watermark_overlay_render)->Name("ref/watermark_overlay_render")->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
