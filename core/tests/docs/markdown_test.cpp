// Markdown to safe HTML: the dialect's blocks and spans, raw HTML as text, and destinations
// checked after their character references are decoded.
#include <gtest/gtest.h>

#include <string>

#include "docs/markdown.h"

namespace quorvane::docs {
namespace {

TEST(Markdown, RendersCommonMarkWithTheThreeExtensions) {
    struct Case {
        std::string_view source;
        std::string_view html;
    };
    // Tables write alignment as inline style and task items as disabled checkboxes. An ordered
    // list starting past 1 gets start, fences put their info word in a language- class and escape
    // their text, and two trailing spaces make a hard break. In the last cases "&#0;" and NUL
    // become U+FFFD, and an unknown reference stays as written.
    const Case cases[] = {
        {"", ""},
        {"# Title\n\nSome *em* and **strong** and `code`.", "<h1>Title</h1>\n<p>Some <em>em</em> and <strong>strong</strong> and <code>code</code>.</p>\n"},
        {"| a | b |\n|:--|--:|\n| 1 | 2 |",
         "<table>\n<thead>\n<tr>\n<th style=\"text-align: left\">a</th>\n<th style=\"text-align: right\">b</th>\n</tr>\n"
         "</thead>\n<tbody>\n<tr>\n<td style=\"text-align: left\">1</td>\n<td style=\"text-align: right\">2</td>\n</tr>\n"
         "</tbody>\n</table>\n"},
        {"~~gone~~", "<p><del>gone</del></p>\n"},
        {"- [x] done\n- [ ] open\n- plain",
         "<ul>\n<li class=\"task-list-item\"><input type=\"checkbox\" disabled checked>done</li>\n"
         "<li class=\"task-list-item\"><input type=\"checkbox\" disabled>open</li>\n<li>plain</li>\n</ul>\n"},
        {"3. three\n4. four", "<ol start=\"3\">\n<li>three</li>\n<li>four</li>\n</ol>\n"},
        {"```js\nlet a = 1 < 2;\n```", "<pre><code class=\"language-js\">let a = 1 &lt; 2;\n</code></pre>\n"},
        {"> quoted\n\n---", "<blockquote>\n<p>quoted</p>\n</blockquote>\n<hr>\n"},
        {"line  \nbreak\nsoft", "<p>line<br>\nbreak\nsoft</p>\n"},
        // Not switched on: footnotes, wiki links, permissive autolinks, math, underline.
        {"Note[^1] [[Page]] www.example.com $x$ _u_", "<p>Note[^1] [[Page]] www.example.com $x$ <em>u</em></p>\n"},
        {"AT&amp;T &copy; &#35; &#0; &bogus;", "<p>AT&amp;T &copy; # \uFFFD &bogus;</p>\n"},
        {std::string_view("a\0b", 3), "<p>a\uFFFDb</p>\n"},
    };
    for (const auto& [source, html] : cases) EXPECT_EQ(render_markdown(source), html) << source;
}

// One hyphen is enough for a cell of a table's delimiter row, with or without the outer pipes.
TEST(Markdown, DelimiterRowsWithShortCellsMakeTables) {
    // Builds the expected table, with one header row and one body row, from their cell HTML.
    auto table = [](std::string_view head, std::string_view body) {
        return "<table>\n<thead>\n<tr>\n" + std::string(head) + "</tr>\n</thead>\n<tbody>\n<tr>\n" + std::string(body) +
               "</tr>\n</tbody>\n</table>\n";
    };
    const std::string two_columns = table("<th>a</th>\n<th>b</th>\n", "<td>1</td>\n<td>2</td>\n");
    struct Case {
        std::string_view source;
        std::string html;
    };
    // Short cells work with or without outer pipes, and with alignment colons and padding. They
    // also work with CRLF endings, with an escaped pipe inside a cell, and inside a block quote or
    // list item.
    const Case cases[] = {
        {"| a | b |\n|-|-|\n| 1 | 2 |", two_columns},
        {"| a | b |\n|--|--|\n| 1 | 2 |", two_columns},
        {"| a | b |\n|:-|-:|\n| 1 | 2 |",
         table("<th style=\"text-align: left\">a</th>\n<th style=\"text-align: right\">b</th>\n",
               "<td style=\"text-align: left\">1</td>\n<td style=\"text-align: right\">2</td>\n")},
        {"a | b\n-|-\n1 | 2", two_columns},
        {"| a |\n|-|\n| 1 |", table("<th>a</th>\n", "<td>1</td>\n")},
        {"a | b\n :-: |  -:  \n1 | 2",
         table("<th style=\"text-align: center\">a</th>\n<th style=\"text-align: right\">b</th>\n",
               "<td style=\"text-align: center\">1</td>\n<td style=\"text-align: right\">2</td>\n")},
        {"a | b\r\n-|-\r\n1 | 2\r\n", two_columns},
        {"a \\| c | b\n-|-\n1 | 2", table("<th>a | c</th>\n<th>b</th>\n", "<td>1</td>\n<td>2</td>\n")},
        {"> a | b\n> -|-\n> 1 | 2", "<blockquote>\n" + two_columns + "</blockquote>\n"},
        {"- | a | b |\n  |-|-|\n  | 1 | 2 |", "<ul>\n<li>" + two_columns + "</li>\n</ul>\n"},
        // A row of hyphens under the delimiter row is a row of the table.
        {"| a | b |\n|-|-|\n|-|:-|", table("<th>a</th>\n<th>b</th>\n", "<td>-</td>\n<td>:-</td>\n")},
    };
    for (const auto& [source, html] : cases) EXPECT_EQ(render_markdown(source), html) << source;
}

// Where such a row makes no table, it shows as written.
TEST(Markdown, ShortDelimiterRowsOutsideTablesStayAsWritten) {
    struct Case {
        std::string_view source;
        std::string_view html;
    };
    // Fenced and indented code keep such rows as text. So do a header row that is not a
    // paragraph's first line, a header with more cells than the delimiter row, and a delimiter row
    // with no header. "-|-|x" is not a delimiter row.
    const Case cases[] = {
        {"```\n| a | b |\n|-|-|\n```", "<pre><code>| a | b |\n|-|-|\n</code></pre>\n"},
        {"    a | b\n    -|-", "<pre><code>a | b\n-|-\n</code></pre>\n"},
        // Only the first line of a paragraph is a header row.
        {"x\na | b\n-|-", "<p>x\na | b\n-|-</p>\n"},
        {"| a | b | c |\n|-|-|", "<p>| a | b | c |\n|-|-|</p>\n"},
        {"|-|-|\n\nb", "<p>|-|-|</p>\n<p>b</p>\n"},
        // A hyphen and a blank open a list item.
        {"a | b\n- | -", "<p>a | b</p>\n<ul>\n<li>| -</li>\n</ul>\n"},
        {"a | b\n-|-|x", "<p>a | b\n-|-|x</p>\n"},
    };
    for (const auto& [source, html] : cases) EXPECT_EQ(render_markdown(source), html) << source;
}

TEST(Markdown, RawHtmlIsWrittenAsText) {
    // Inline tags become escaped text inside the paragraph.
    EXPECT_EQ(render_markdown("Some <b>bold</b> text."), "<p>Some &lt;b&gt;bold&lt;/b&gt; text.</p>\n");
    // A block that starts with a tag is written as escaped lines with no <p>, and Markdown inside
    // it such as "*hi*" is not rendered. Quotes come out as &#39; and &quot;.
    EXPECT_EQ(render_markdown("<script>alert('x')</script>\n\nafter"),
              "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;\n<p>after</p>\n");
    EXPECT_EQ(render_markdown("<div onclick=\"x()\">\n*hi*\n</div>"),
              "&lt;div onclick=&quot;x()&quot;&gt;\n*hi*\n&lt;/div&gt;\n");
    EXPECT_EQ(render_markdown("<!-- c --> <?php ?>"), "&lt;!-- c --&gt; &lt;?php ?&gt;\n");
}

TEST(Markdown, LinkDestinationsAreCheckedAfterDecoding) {
    struct Case {
        std::string_view source;
        std::string_view href;
    };
    // Scripts are caught through any letter case, entity-encoded colons and letters, tab and
    // newline references and NUL. tel, ftp, file, data and vbscript are refused too, while http,
    // https, mailto and relative forms pass. A colon after "/", "?" or "#" starts no scheme. Kept
    // hrefs escape "&" and percent-encode spaces, non-ASCII bytes and quotes, and "&eacute;" is
    // not decoded. Autolinks and reference definitions get the same check.
    const Case cases[] = {
        {"[a](javascript:alert(1))", "#"},
        {"[a](<java script:alert(1)>)", "#"},
        {"[a](java&#10;script:alert(1))", "#"},
        {"[a](JaVaScRiPt:x)", "#"},
        {"[a](javascript&#58;x)", "#"},
        {"[a](javascript&#x3A;x)", "#"},
        {"[a](javascript&colon;x)", "#"},
        {"[a](&#106;avascript:x)", "#"},
        {"[a](java&Tab;script:x)", "#"},
        {"[a](java&NewLine;script&colon;x)", "#"},
        {"[a](<java&#0;script:x>)", "#"},
        {"[a](vbscript:x)", "#"},
        {"[a](data:text/html,x)", "#"},
        {"[a](tel:123)", "#"},
        {"[a](ftp://h/x)", "#"},
        {"[a](file:///etc/passwd)", "#"},
        {"[a](HTTPS://Example.COM/A)", "HTTPS://Example.COM/A"},
        {"[a](http://h/a?b=1&c=2)", "http://h/a?b=1&amp;c=2"},
        {"[a](mailto:a@b.c)", "mailto:a@b.c"},
        {"[a](/path:with/colon)", "/path:with/colon"},
        {"[a](?q=a:b)", "?q=a:b"},
        {"[a](#frag:x)", "#frag:x"},
        {"[a](&num;x:y)", "#x:y"},
        {"[a](docs/page.md)", "docs/page.md"},
        {"[a](//host/path)", "//host/path"},
        {"[a]()", ""},
        {"[a](<a b>)", "a%20b"},
        {"[a](http://h/\u00e9)", "http://h/%C3%A9"},
        {"[a](x\"onmouseover=\"y)", "x%22onmouseover=%22y"},
        {"[a](http://h/&eacute;)", "http://h/&amp;eacute;"},
        {"<javascript:alert(1)>", "#"},
        {"<https://h/x>", "https://h/x"},
        {"<a@b.c>", "mailto:a@b.c"},
        {"[a][r]\n\n[r]: javascript:x", "#"},
    };
    for (const auto& [source, href] : cases) {
        const std::string html = render_markdown(source);
        const std::size_t start = html.find("href=\"");
        ASSERT_NE(start, std::string::npos) << source << "\n" << html;
        // 6 is the length of href=" and the value runs to the next quote, which the escaping keeps
        // out of an href.
        const std::size_t end = html.find('"', start + 6);
        EXPECT_EQ(html.substr(start + 6, end - start - 6), href) << source << "\n" << html;
    }
}

TEST(Markdown, ImagesAllowOnlyHttpAndTheirTextsAreEscaped) {
    struct Case {
        std::string_view source;
        std::string_view html;
    };
    // Images allow only http and https. alt is the label's plain text, with emphasis, code and
    // nested images flattened and markup escaped, and titles are escaped. A link around an image
    // is still checked.
    const Case cases[] = {
        {"![pic](http://h/p.png)", "<p><img src=\"http://h/p.png\" alt=\"pic\"></p>\n"},
        {"![pic](https://h/p.png \"T\")", "<p><img src=\"https://h/p.png\" alt=\"pic\" title=\"T\"></p>\n"},
        {"![pic](mailto:a@b.c)", "<p><img src=\"#\" alt=\"pic\"></p>\n"},
        {"![pic](data:image/png;base64,AAAA)", "<p><img src=\"#\" alt=\"pic\"></p>\n"},
        {"![a *b* `c` <i>](x.png \"\\\"><script>\")",
         "<p><img src=\"x.png\" alt=\"a b c &lt;i&gt;\" title=\"&quot;&gt;&lt;script&gt;\"></p>\n"},
        {"![outer ![inner](i.png) end](o.png)", "<p><img src=\"o.png\" alt=\"outer inner end\"></p>\n"},
        {"[![pic](i.png)](javascript:x)", "<p><a href=\"#\"><img src=\"i.png\" alt=\"pic\"></a></p>\n"},
        {"[t](/x \"a&quot;b<c>\")", "<p><a href=\"/x\" title=\"a&quot;b&lt;c&gt;\">t</a></p>\n"},
    };
    for (const auto& [source, html] : cases) EXPECT_EQ(render_markdown(source), html) << source;
}

TEST(Markdown, UrlCheckOnDecodedText) {
    struct Case {
        std::string_view url;
        LinkKind kind;
        bool allowed;
    };
    // White space inside a scheme is ignored, including a no-break space and U+2028, so those
    // scripts are refused. A leading zero-width space makes that text refused too. The empty URL
    // and a colon after a slash pass.
    const Case cases[] = {
        {"http://x", LinkKind::Image, true},      {"mailto:a", LinkKind::Image, false},
        {"mailto:a", LinkKind::Link, true},       {" j a v a s c r i p t : x", LinkKind::Link, false},
        {"java\u00a0script:x", LinkKind::Link, false}, {"java\u2028script:x", LinkKind::Link, false},
        {"ht\x7ftp:x", LinkKind::Link, true},     {"\u200bhttp:x", LinkKind::Link, false},
        {"", LinkKind::Link, true},               {"a/b:c", LinkKind::Link, true},
    };
    for (const auto& [url, kind, allowed] : cases) EXPECT_EQ(is_allowed_url(url, kind), allowed) << url;
    // safe_url returns an allowed URL exactly as given, leading space and case included, and "#"
    // otherwise.
    EXPECT_EQ(safe_url(" HTTP://x", LinkKind::Link), " HTTP://x");
    EXPECT_EQ(safe_url("javascript:x", LinkKind::Link), "#");

    // Decimal references, hex references with either x, and named references decode, and "fjlig"
    // gives two letters. A surrogate or a code point past U+10FFFF gives U+FFFD, and an unknown
    // name such as "eacute" comes back as written.
    EXPECT_EQ(decode_character_reference("&#58;"), ":");
    EXPECT_EQ(decode_character_reference("&#X3a;"), ":");
    EXPECT_EQ(decode_character_reference("&colon;"), ":");
    EXPECT_EQ(decode_character_reference("&fjlig;"), "fj");
    EXPECT_EQ(decode_character_reference("&#xD800;"), "\uFFFD");
    EXPECT_EQ(decode_character_reference("&#1114112;"), "\uFFFD");
    EXPECT_EQ(decode_character_reference("&eacute;"), "&eacute;");
}

// The parser may read a little past the end of its text (seen while fuzzing, with the input
// below): what lies after the end of the view never shows in the output.
TEST(Markdown, NothingPastTheEndOfTheSourceIsRendered) {
    // The input is kept byte for byte, and the explicit length 15 and the seven NULs are part of
    // it.
    const std::string found = std::string("\xff\xff\xff\xff\xff" "c](pe))))\x96", 15) + std::string(7, '\0') +
                              "&#x4601;s [b](jape))v&#x6161;scc3rl](pe)) [b](jav&#x6161;scr3cNlassass";
    // Each text is rendered through a view that ends just before an appended script, and must
    // match rendering a copy that ends there. "x\n~~~" leaves a fence open at the end.
    for (const std::string& text : {found, std::string("[a](b) *c* ~~d~~ &amp; `e`"), std::string("x\n~~~")}) {
        const std::string buffer = text + "<script>tail</script>";
        const std::string html = render_markdown(std::string_view(buffer).substr(0, text.size()));
        EXPECT_EQ(html, render_markdown(text));
        // Neither the appended text nor a NUL from past the end may appear.
        EXPECT_EQ(html.find("tail"), std::string::npos) << html;
        EXPECT_EQ(html.find('\0'), std::string::npos) << html;
    }
}

}  // namespace
}  // namespace quorvane::docs
