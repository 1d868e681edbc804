// The web UI built into the program, shown in a real WebKitGTK window: the application origin is
// served as the program serves it, from the embedded table with the context's content security
// policy, so the page's modules, its WebAssembly module and its inline start script run only as
// far as that policy lets them.
#include <gtest/gtest.h>

#include "app/framework_config.hpp"
#include "support/file_content.hpp"
#include "support/gui_driver.hpp"

namespace vexil::testing {
namespace {

const std::filesystem::path kWeb = VEXIL_TEST_WEB_DIR;

// Waits in the page until the start module has built the console.
constexpr const char* kWaitForConsole =
    "for (let i = 0; i < 400 && document.documentElement.dataset.console !== 'ready'; i++)\n"
    "  await new Promise((r) => setTimeout(r, 25));\n";

class GuiEmbeddedUi : public ::testing::Test {
protected:
    void SetUp() override {
        // The server of the application origin as the program configures it.
        driver_.serve_with(
            app::framework_config(config::generate_app_context(config::embedded_asset_table()))
                .assets);
        driver_.start();
        driver_.open("main");
    }

    GuiDriver driver_;
};

TEST_F(GuiEmbeddedUi, StartPageModulesAndWebAssemblyRunUnderThePolicy) {
    const Json page = driver_.eval("main", std::string(kWaitForConsole) + R"(
        const answer = await fetch('/');
        return {
          lang: document.documentElement.lang,
          console: document.documentElement.dataset.console ?? null,
          commands: document.querySelectorAll('ul.commands button').length,
          html: await answer.text(),
          policy: answer.headers.get('Content-Security-Policy'),
        };)");
    EXPECT_EQ(page["lang"], "ru");
    EXPECT_EQ(page["console"], "ready");
    EXPECT_GT(page["commands"].get<int>(), 0);
    EXPECT_EQ(page["html"], read_file(kWeb / "index.html"));
    EXPECT_NE(page["policy"].get<std::string>().find("'wasm-unsafe-eval'"), std::string::npos);

    // The WebAssembly check of the console loads its module on demand and instantiates it.
    const Json wasm = driver_.eval("main", R"(
        document.querySelector('button.wasm').click();
        for (let i = 0; i < 400; i++) {
          const line = document.querySelector('.log li pre');
          if (line) return {kind: line.parentElement.className, text: line.textContent};
          await new Promise((r) => setTimeout(r, 25));
        }
        return null;)");
    ASSERT_TRUE(wasm.is_object()) << wasm.dump();
    EXPECT_EQ(wasm["kind"], "answer") << wasm.dump();
    EXPECT_EQ(wasm["text"], "WebAssembly: 2 + 40 = 42");
}

TEST_F(GuiEmbeddedUi, StartScriptAppliesTheStoredThemeAndSkinBeforeTheApplication) {
    const Json first = driver_.eval("main", R"(
        const root = document.documentElement;
        const before = {pref: root.dataset.themePref ?? null, skin: root.dataset.skin ?? null};
        localStorage.setItem('vexil.theme', 'dark');
        localStorage.setItem('vexil.skin', 'night-city');
        return before;)");
    // Without stored values the script ran with the "system" preference and no skin.
    EXPECT_EQ(first["pref"], "system");
    EXPECT_EQ(first["skin"], nullptr);

    driver_.open("second");
    const Json second = driver_.eval("second", R"(
        const root = document.documentElement;
        return {
          theme: root.dataset.theme ?? null,
          pref: root.dataset.themePref ?? null,
          skin: root.dataset.skin ?? null,
          manifest: document.querySelector('link[rel="manifest"]').getAttribute('href'),
          touchIcon: document.querySelector('link[rel="apple-touch-icon"]').getAttribute('href'),
        };)");
    EXPECT_EQ(second["theme"], "dark");
    EXPECT_EQ(second["pref"], "dark");
    EXPECT_EQ(second["skin"], "night-city");
    EXPECT_EQ(second["manifest"], "/site-night-city.webmanifest");
    EXPECT_EQ(second["touchIcon"], "/icons/night-city/apple-touch-icon.png");
}

TEST_F(GuiEmbeddedUi, InjectedInlineScriptRunsOnlyWhenThePolicyHoldsItsHash) {
    const Json result = driver_.eval("main", R"(
        const violations = [];
        document.addEventListener('securitypolicyviolation', (e) => violations.push(e.effectiveDirective));
        const inject = (text) => {
          const script = document.createElement('script');
          script.textContent = text;
          document.head.append(script);
        };
        const root = document.documentElement;
        // The start script's own text has its hash in the policy: injected again, it runs.
        root.removeAttribute('data-theme-pref');
        inject(document.querySelector('head script:not([src])').textContent);
        // Any other text has none and is refused.
        inject('window.injectedRan = true;');
        await new Promise((r) => setTimeout(r, 200));
        return {
          hashedRan: root.dataset.themePref ?? null,
          unhashedRan: window.injectedRan === true,
          violations,
        };)");
    EXPECT_EQ(result["hashedRan"], "system");
    EXPECT_FALSE(result["unhashedRan"].get<bool>());
    ASSERT_EQ(result["violations"].size(), 1u) << result.dump();
    EXPECT_TRUE(result["violations"][0].get<std::string>().starts_with("script-src"))
        << result.dump();
}

} // namespace
} // namespace vexil::testing
