// The rewriting of imported scripts from "pm." to "qrv.": any text, as a script file holds it.
#include <string>

#include "fuzz.h"
#include "import/rewrite.h"

namespace quorvane::fuzz {

namespace {

// The output is the input with some "pm." replaced by "qrv." and every other byte kept; answers
// how many were replaced.
std::size_t count_rewrites(std::string_view input, std::string_view output) {
    std::size_t i = 0, j = 0, rewrites = 0;
    while (i < input.size() && j < output.size()) {
        if (input[i] == output[j]) {
            ++i, ++j;
        } else if (input.substr(i, 3) == "pm." && output.substr(j, 4) == "qrv.") {
            i += 3, j += 4, ++rewrites;
        } else {
            fail("the rewrite changed a byte other than a \"pm.\"", excerpt(output.substr(j)));
        }
    }
    expect(i == input.size() && j == output.size(), "the rewrite lost or added text", excerpt(output));
    return rewrites;
}

}  // namespace

std::vector<std::string> seeds() {
    return {
        "pm.test(\"ok\", () => { pm.expect(pm.response.code).to.eql(200); });\n",
        "const a = 'pm.x' + \"pm.y\"; // pm.z\n/* pm.w */ pm.environment.set(`pm.${pm.info.requestName}`, 1);",
        "xpm.a; obj.pm.b; $pm.c; _pm.d; épm.e; (pm.f)",
        "`a ${ `b ${ {x: pm.c} } ` } pm.d` + pm.e",
        "'unterminated pm.a",
        "/pm.x/.test(s) && pm.y",
    };
}

void test_one(std::string_view input) {
    const std::string once = import::rewrite_pm_to_qrv(input);
    const std::size_t rewrites = count_rewrites(input, once);
    expect(once.size() == input.size() + rewrites, "the output's length is not the input's plus the rewrites");

    // What was rewritten has no "pm." left in code: a second rewrite changes nothing.
    if (import::rewrite_pm_to_qrv(once) != once) fail("rewriting twice changes the script", excerpt(once));

    // The scan decides from what comes before: the rewrite of the first half is the start of the
    // rewrite of the whole, but for a "p" or "pm" at the cut that the rest may make a "pm.".
    std::string half = import::rewrite_pm_to_qrv(input.substr(0, input.size() / 2));
    if (half.ends_with("pm")) half.resize(half.size() - 2);
    else if (half.ends_with('p')) half.pop_back();
    if (!once.starts_with(half)) fail("the rewrite of a start differs from the start of the rewrite", excerpt(half));
}

}  // namespace quorvane::fuzz
