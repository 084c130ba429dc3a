/*
 * Runs template loading and page rendering end to end against small template directories written
 * for each test. Templates writes the files and loads a Renderer from them, and renderPage
 * shortens write, load and render to one call for tests that need a single page. Tests of the
 * response look at status, headers and body, while tests of failures compare the error text, where
 * the reported file and line matter as much as the message. Tables of cases share one loop, with
 * SCOPED_TRACE naming the case that failed.
 */
#include "http/render/renderer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "http/middleware/global.h"
#include "http/render/renderer.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/web_fixture.h"

namespace tidewell::http {
namespace {

using Json = nlohmann::ordered_json;
using Files = std::map<std::string, std::string>;

const std::string kPragma = "{{%AUTOESCAPE context=\"HTML\"}}";

// A templates directory holding files (path -> text); the pragma is prepended
// unless the text starts with "!raw:".
class Templates {
 public:
  explicit Templates(const Files& files) {
    for (const auto& [path, text] : files) {
      dir_.Write(path, text.starts_with("!raw:") ? text.substr(5) : kPragma + text);
    }
  }
  // The path is used without a trailing slash; tests that build file names from it add their own.
  [[nodiscard]] std::string Path() const { return dir_.Path().string(); }
  // Hands back the Result unchecked, so that tests of broken directories can read the error and
  // others can assert success.
  [[nodiscard]] base::Result<Renderer> Load() const { return NewRenderer(dir_.Path()); }

 private:
  testing::TempDir dir_;
};

using testing::BodyOf;

// Renders page from a fresh set holding base.tpl = "{{>CONTENT}}" and the given page text.
std::string renderPage(const std::string& page, const Json& data, Files extra = {}) {
  // emplace keeps an entry that is already there, so a caller can replace the plain layout by
  // passing its own layouts/base.tpl in extra. The same holds for pages/p.tpl, in which case the
  // page argument has no effect.
  extra.emplace("layouts/base.tpl", "{{>CONTENT}}");
  extra.emplace("pages/p.tpl", page);
  const Templates t(extra);
  auto renderer = t.Load();
  // Failures come back as text with a prefix instead of stopping the test. A test expecting output
  // then shows the cause in its mismatch, and a test expecting a failure can tell a load error
  // from a render error.
  if (!renderer) return "load failed: " + renderer.error().Message();
  web::Response w;
  if (auto r = renderer->Render(w, "p", 200, data); !r) return "render failed: " + r.error().Message();
  return BodyOf(w);
}

// A page is known by its file name without ".tpl", so "alpha" is found and "alpha.tpl" is not. The
// .txt file must neither become a page nor make loading fail.
TEST(NewRenderer, LoadsALayoutAndPagesWithoutPartials) {
  const Templates t({{"layouts/base.tpl", "<main>{{>CONTENT}}</main>"},
                     {"pages/alpha.tpl", "A {{Title}}"},
                     {"pages/beta.tpl", "B"},
                     {"pages/notes.txt", "not a template"}});
  auto renderer = t.Load();
  ASSERT_TRUE(renderer) << renderer.error().Message();
  EXPECT_TRUE(renderer->Has("alpha"));
  EXPECT_TRUE(renderer->Has("beta"));
  EXPECT_FALSE(renderer->Has("notes"));
  EXPECT_FALSE(renderer->Has("alpha.tpl"));

  web::Response w;
  // Status 0 asks for the default, which is checked as 200 below; the second response passes 404
  // and must keep it.
  ASSERT_TRUE(renderer->Render(w, "alpha", 0, Json{{"Title", "one"}}));
  EXPECT_EQ(w.Status(), 200);
  EXPECT_EQ(w.Header().Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(BodyOf(w), "<main>A one</main>");

  web::Response b;
  // An empty object is enough data here, because neither the layout nor beta.tpl has a variable or
  // section to look up.
  ASSERT_TRUE(renderer->Render(b, "beta", 404, Json::object()));
  EXPECT_EQ(b.Status(), 404);
  EXPECT_EQ(BodyOf(b), "<main>B</main>");
}

TEST(NewRenderer, RefusesBrokenTemplateDirectories) {
  const struct {
    std::string name;
    Files files;
    std::string want;  // with $ standing for the templates directory
  } cases[] = {
      {"no pages", {{"layouts/base.tpl", "{{>CONTENT}}"}}, "no page templates found in $pages"},
      {"empty pages",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/readme.md", "!raw:x"}},
       "no page templates found in $pages"},
      {"no layouts", {{"layouts/readme.md", "!raw:x"}, {"pages/a.tpl", "a"}}, "no layout templates found in $layouts"},
      {"page without pragma",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/a.tpl", "!raw:<p>{{Title}}</p>"}},
       "parse template set for $pages/a.tpl: $pages/a.tpl:1: the file must start with " + kPragma},
      {"partial without pragma, reported with the first page",
       {{"layouts/base.tpl", "{{>CONTENT}}"},
        {"partials/nav.tpl", "!raw:<nav></nav>"},
        {"pages/a.tpl", "a"},
        {"pages/b.tpl", "b"}},
       "parse template set for $pages/a.tpl: $partials/nav.tpl:1: the file must start with " + kPragma},
      {"unclosed section",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/a.tpl", "\n{{#Flash}}\n<p>x</p>\n"}},
       "parse template set for $pages/a.tpl: $pages/a.tpl:2: section \"Flash\" is not closed"},
      {"mismatched section end",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/a.tpl", "{{#A}}{{#B}}{{/A}}{{/B}}"}},
       "parse template set for $pages/a.tpl: $pages/a.tpl:1: \"A\" closes section \"B\" opened on line 1"},
      {"include of a missing template",
       {{"layouts/base.tpl", "{{>NAV}}{{>CONTENT}}"}, {"pages/a.tpl", "a"}},
       "parse template set for $pages/a.tpl: $layouts/base.tpl:1: no template for include \"NAV\""},
      {"include cycle",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"partials/loop.tpl", "{{>LOOP}}"}, {"pages/a.tpl", "{{>LOOP}}"}},
       "parse template set for $pages/a.tpl: $partials/loop.tpl:1: include \"LOOP\" includes itself"},
      {"no base layout",
       {{"layouts/main.tpl", "{{>CONTENT}}"}, {"pages/a.tpl", "a"}},
       "parse template set for $pages/a.tpl: no BASE template (layouts/base.tpl)"},
      {"partial name unusable as an include",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"partials/site-nav.tpl", "x"}, {"pages/a.tpl", "a"}},
       "parse template set for $pages/a.tpl: $partials/site-nav.tpl: a layout or partial name may use only letters, "
       "digits and underscores"},
      {"delimiter change",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/a.tpl", "{{=<% %>=}}"}},
       "parse template set for $pages/a.tpl: $pages/a.tpl:1: changing the marker delimiters is not supported"},
      {"engine refuses a marker",
       {{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/a.tpl", "<p>{{Title:no_such_modifier}}</p>"}},
       "parse template set for $pages/a.tpl: $pages/a.tpl: Unknown modifier for variable Title: 'no_such_modifier'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case gets its own directory, so files of an earlier case cannot supply a missing
    // layout or page.
    const Templates t(c.files);
    auto renderer = t.Load();
    ASSERT_FALSE(renderer);
    std::string want = c.want;
    // Turns "$pages/a.tpl" into the directory path followed by "/pages/a.tpl". The search starts
    // again from the front after each replacement and ends when no $ is left, so the directory
    // path itself must not contain one.
    for (std::size_t at; (at = want.find('$')) != std::string::npos;) want.replace(at, 1, t.Path() + "/");
    EXPECT_EQ(renderer.error().Message(), want);
  }
}

// The response must stay untouched on failure, because renderPageStatus still has to send its own
// 500 answer through the same object.
TEST(Render, FailsForAnUnknownPageWithoutWriting) {
  const Templates t({{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/home.tpl", "home"}});
  auto renderer = t.Load();
  ASSERT_TRUE(renderer);
  web::Response w;
  auto r = renderer->Render(w, "missing", 200, Json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unknown template \"missing\"");
  EXPECT_FALSE(w.HeaderWritten());
}

TEST(Render, NamesEveryMarkerMissingFromTheData) {
  const struct {
    std::string name;
    std::string page;
    Json data;
    std::string want;
  } cases[] = {
      {"variable", "<h1>{{Title}}</h1>\n<p>{{Titel}}</p>", {{"Title", "x"}}, "pages/p.tpl:2: no value named \"Titel\""},
      {"section", "{{#Links}}x{{/Links}}", {{"Title", "x"}}, "pages/p.tpl:1: no value named \"Links\""},
      {"none section of an unknown list", "{{#Links_none}}x{{/Links_none}}", Json::object(),
       "pages/p.tpl:1: no value named \"Links\""},
      {"field of a list element",
       "{{#Links}}{{Label}}{{Hreff}}{{/Links}}",
       {{"Links", {{{"Label", "a"}, {"Href", "/"}}}}},
       "pages/p.tpl:1: no value named \"Hreff\""},
      {"inside an include", "{{>ROW}}", {{"Title", "x"}}, "partials/row.tpl:1: no value named \"Name\""},
      {"object used as a value",
       "{{Flash}}",
       {{"Flash", {{"Kind", "error"}}}},
       "pages/p.tpl:1: \"Flash\" is a list or an object, not a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases get row.tpl, though only one includes it. Its {{Name}} does not disturb the
    // others, since the markers of a file count only where it is included.
    const std::string got = renderPage(c.page, c.data, {{"partials/row.tpl", "<li>{{Name}}</li>"}});
    // The temporary directory is created inside renderPage and its path is not known here, so only
    // the text before the path and the text after it are compared. The slash at the end of the
    // prefix is the start of an absolute path.
    EXPECT_TRUE(got.starts_with("render failed: render page \"p\": /")) << got;
    EXPECT_TRUE(got.ends_with(c.want)) << got;
  }
}

// The layout prints Title, which is present, before it reaches the page with the missing name. Any
// output sent early would therefore show up in the body, which is compared as a whole.
TEST(RenderPageStatus, AnswersPlainText500WithoutPartialHTML) {
  const Templates t({{"layouts/base.tpl", "<html><body>{{Title}}{{>CONTENT}}</body></html>"},
                     {"pages/home.tpl", "<p>{{Missing}}</p>"}});
  auto renderer = t.Load();
  ASSERT_TRUE(renderer);
  // Covers a page that fails while rendering and a page that was never loaded. The quotes in the
  // causes carry backslashes because the log line puts the error in quotes and escapes those
  // inside it.
  for (const auto& [page, cause] :
       {std::pair{"home", "no value named \\\"Missing\\\""}, std::pair{"nope", "unknown template \\\"nope\\\""}}) {
    SCOPED_TRACE(page);
    const testing::LogCapture log;
    web::Request r = testing::MakeRequest("GET", "/page");
    // The request ID is set by hand, as no middleware runs here; the log line is expected to carry
    // it as request_id=req-9.
    r.SetValue(RequestID{"req-9"});
    web::Response w;
    // Passes 201 to show that the wanted status is dropped in favour of 500 when rendering fails.
    renderPageStatus(w, r, log.Logger(), *renderer, page, 201, Json{{"Title", "Hello"}});
    EXPECT_EQ(w.Status(), 500);
    EXPECT_EQ(w.Header().Get("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(w.Header().Get("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(BodyOf(w), "template rendering failed\n");
    const std::string text = log.Text();
    // The expected text stops right after the opening quote of the error value, because what
    // follows can hold the temporary path. The cause is searched for separately.
    EXPECT_NE(text.find(R"(level=ERROR msg="template rendering failed" request_id=req-9 method=GET path=/page )"
                        R"(error=")"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(cause), std::string::npos) << text;
  }
}

TEST(RenderPageStatus, SendsTheGivenStatusOr200) {
  const Templates t({{"layouts/base.tpl", "{{>CONTENT}}"}, {"pages/home.tpl", "ok"}});
  auto renderer = t.Load();
  ASSERT_TRUE(renderer);
  // Zero and negative values stand for 200, other values go out as given. The first entry spells
  // out std::pair so that the bare braces after it take that type.
  for (const auto& [given, sent] : {std::pair{0, 200}, {-1, 200}, {400, 400}, {409, 409}}) {
    const testing::LogCapture log;
    web::Response w;
    renderPageStatus(w, testing::MakeRequest("GET", "/"), log.Logger(), *renderer, "home", given, Json::object());
    EXPECT_EQ(w.Status(), sent) << given;
    EXPECT_EQ(BodyOf(w), "ok");
  }
}

// One value lands in element text, in a quoted attribute and in a URL query, and a second one is a
// whole href. The first two are checked for their exact escaped form, the query only for the
// absence of a raw script tag. The javascript: link must be replaced by "#", since escaping its
// characters would leave it working.
TEST(Render, EscapesValuesForTheirContext) {
  const std::string evil = "<script>alert(\"x\")</script>";
  const std::string got = renderPage("<p>{{V}}</p><a title=\"{{V}}\" href=\"{{U}}\">x</a><a href=\"/p?q={{V}}\">y</a>",
                                     Json{{"V", evil}, {"U", "javascript:alert(1)"}});
  EXPECT_EQ(got.find("<script"), std::string::npos) << got;
  EXPECT_EQ(got.find("javascript:"), std::string::npos) << got;
  EXPECT_NE(got.find("<p>&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;</p>"), std::string::npos) << got;
  EXPECT_NE(got.find("title=\"&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt;\""), std::string::npos) << got;
  EXPECT_NE(got.find("href=\"#\""), std::string::npos) << got;
}

TEST(Render, ShowsListsFlagsAndNoneSections) {
  // The JSON library turns a braced list into an object when every element is a pair starting with
  // a string, and into an array otherwise. So User becomes an object and Tags an array of two
  // strings, and Items needs one more level of braces to be an array of objects.
  const Json data = {
      {"Title", "T"},
      {"Items", {{{"Name", "a"}}, {{"Name", "b"}, {"Title", "own"}}}},
      {"Empty", Json::array()},
      {"Tags", {"x", "y"}},
      {"On", true},
      {"Off", false},
      {"Count", 3},
      {"Flash", nullptr},
      {"User", {{"Email", "op@example.com"}}},
  };
  // In the first case element a has no Title and takes "T" from the page, while element b has its
  // own, and the separator appears only between them: "a/T, b/own". The include inside the list
  // follows the same lookup.
  const struct {
    std::string name;
    std::string page;
    std::string want;
  } cases[] = {
      {"list with separator and outer names",
       "{{#Items}}{{Name}}/{{Title}}{{#Items_separator}}, {{/Items_separator}}{{/Items}}", "a/T, b/own"},
      {"empty list", "{{#Empty}}E{{/Empty}}{{#Empty_none}}nothing{{/Empty_none}}", "nothing"},
      {"list is not none", "{{#Items_none}}none{{/Items_none}}.", "."},
      {"list of scalars", "{{#Tags}}[{{Tags}}]{{/Tags}}", "[x][y]"},
      {"flags", "{{#On}}on{{/On}}{{#On_none}}!{{/On_none}}{{#Off}}off{{/Off}}{{#Off_none}}not off{{/Off_none}}",
       "onnot off"},
      {"flags and numbers as text", "{{On}} {{Off}} {{Count}}", "true false 3"},
      {"absent object", "{{#Flash}}{{Kind}}{{/Flash}}{{#Flash_none}}no flash{{/Flash_none}}", "no flash"},
      {"object members and outer names", "{{#User}}{{Email}} on {{Title}}{{/User}}{{#User_none}}-{{/User_none}}",
       "op@example.com on T"},
      {"same section twice with different bodies", "{{#User}}1:{{Email}}{{/User}} {{#User}}2:{{Title}}{{/User}}",
       "1:op@example.com 2:T"},
      {"include inside a list sees the element", "<ul>{{#Items}}{{>ROW}}{{/Items}}</ul>",
       "<ul><li>a of T</li><li>b of own</li></ul>"},
      {"include used twice", "{{>TITLE}}|{{>TITLE}}", "T|T"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Both partials are present in every case; row.tpl needs a Name that exists only inside Items,
    // and goes unnoticed wherever it is not included.
    EXPECT_EQ(renderPage(c.page, data,
                         {{"partials/row.tpl", "<li>{{Name}} of {{Title}}</li>"}, {"partials/title.tpl", "{{Title}}"}}),
              c.want);
  }
}

// Note is "x" on the page but empty in the list element. By the nearest value the inner section
// should be hidden, yet ctemplate would fall back to the outer one and print "inner". Render
// reports an error instead of giving that output.
TEST(Render, RefusesASectionThatCtemplateWouldTakeFromAnEnclosingOne) {
  const std::string got = renderPage("{{#Note}}outer{{/Note}}{{#Items}}{{#Note}}inner{{/Note}}{{/Items}}",
                                     Json{{"Note", "x"}, {"Items", {{{"Note", ""}}}}});
  EXPECT_TRUE(
      got.ends_with("pages/p.tpl:1: section \"Note\" is empty here but shown around it; ctemplate would "
                    "show the outer one"))
      << got;
}

// Two files claim NAV, and the partial beats the layout. Both pages are included as CONTENT, so
// each must resolve that name within its own set; a shared set would give both responses the same
// page.
TEST(Render, LaterFilesWinAndSetsStayApart) {
  const Templates t({{"layouts/base.tpl", "{{>NAV}}|{{>CONTENT}}"},
                     {"layouts/nav.tpl", "layout nav"},
                     {"partials/nav.tpl", "partial nav"},
                     {"pages/a.tpl", "page a"},
                     {"pages/b.tpl", "page b"}});
  auto renderer = t.Load();
  ASSERT_TRUE(renderer) << renderer.error().Message();
  web::Response a;
  web::Response b;
  ASSERT_TRUE(renderer->Render(a, "a", 200, Json::object()));
  ASSERT_TRUE(renderer->Render(b, "b", 200, Json::object()));
  EXPECT_EQ(BodyOf(a), "partial nav|page a");
  EXPECT_EQ(BodyOf(b), "partial nav|page b");
}

TEST(Render, IsSafeFromManyThreadsAtOnce) {
  const Templates t({{"layouts/base.tpl", "<h1>{{Title}}</h1>{{>CONTENT}}"},
                     {"pages/list.tpl", "{{#Items}}<li>{{Name}}</li>{{/Items}}"}});
  auto renderer = t.Load();
  ASSERT_TRUE(renderer);
  std::atomic<int> wrong = 0;
  {
    // The jthread destructors join, so leaving this block waits for all the threads. That has to
    // happen before wrong is read and before the renderer they use goes away.
    std::vector<std::jthread> threads;
    for (int n = 0; n < 8; ++n) {
      // n is copied because the loop changes it while the threads run; the rest is shared by
      // reference, and wrong is atomic for that reason.
      threads.emplace_back([&, n] {
        const std::string name = "n" + std::to_string(n);
        // Each thread uses its own name in the data, so output mixed up between threads differs
        // from want.
        const Json data = {{"Title", name}, {"Items", {{{"Name", name}}, {{"Name", "<&>"}}}}};
        const std::string want = "<h1>" + name + "</h1><li>" + name + "</li><li>&lt;&amp;&gt;</li>";
        for (int i = 0; i < 300; ++i) {
          web::Response w;
          // A failed render and a wrong body are both counted, and the total is checked once on
          // the main thread after 8 times 300 renders.
          if (!renderer->Render(w, "list", 200, data) || BodyOf(w) != want) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace tidewell::http
