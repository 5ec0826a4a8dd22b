// Rewriting imported scripts: where "pm." is code and where it is not.
#include <gtest/gtest.h>

#include <string>

#include "import/rewrite.h"

namespace quorvane::import {
namespace {

TEST(Rewrite, RewritesOnlyPmThatStandsInCode) {
    struct Case {
        std::string_view script;
        std::string_view want;
    };
    const Case cases[] = {
        {"", ""},
        {"pm.test('ok', () => pm.response.to.have.status(200));",
         "qrv.test('ok', () => qrv.response.to.have.status(200));"},
        // The character before decides.
        {"npm.x", "npm.x"},
        {"a.pm.x", "a.pm.x"},
        {"_pm.x $pm.x 1pm.x", "_pm.x $pm.x 1pm.x"},
        {"\xC3\xA9pm.x", "\xC3\xA9pm.x"},              // é, a letter
        {"\xD9\xA3pm.x", "\xD9\xA3pm.x"},              // ARABIC-INDIC DIGIT THREE (Nd)
        {"\xE2\x85\xA0pm.x", "\xE2\x85\xA0pm.x"},      // ROMAN NUMERAL ONE (Nl)
        {"\xC2\xB2pm.x", "\xC2\xB2pm.x"},              // SUPERSCRIPT TWO (No)
        {"\xE2\x80\x94pm.x", "\xE2\x80\x94qrv.x"},     // EM DASH, punctuation
        {"pm.pm.x", "qrv.pm.x"},
        {"(pm.x) !pm.x pm.x =pm.x\tpm.x\npm.x", "(qrv.x) !qrv.x qrv.x =qrv.x\tqrv.x\nqrv.x"},
        {"PM.x pm .x pm?.x pm['x'] pm", "PM.x pm .x pm?.x pm['x'] pm"},
        // Comments.
        {"// pm.x\npm.y", "// pm.x\nqrv.y"},
        {"// pm.x", "// pm.x"},
        {"/* pm.x */ pm.y", "/* pm.x */ qrv.y"},
        {"/*/ pm.x */ pm.y", "/*/ pm.x */ qrv.y"},
        {"/* pm.x", "/* pm.x"},
        // Strings.
        {"'pm.x' \"pm.x\" pm.y", "'pm.x' \"pm.x\" qrv.y"},
        {"'it\\'s pm.x' pm.y", "'it\\'s pm.x' qrv.y"},
        {"\"a\\\\\" pm.y", "\"a\\\\\" qrv.y"},
        {"'a\npm.x' pm.y", "'a\npm.x' qrv.y"},
        {"'never closed pm.x", "'never closed pm.x"},
        // Template literals.
        {"`pm.x ${pm.y} pm.z` pm.w", "`pm.x ${qrv.y} pm.z` qrv.w"},
        {"`\\${pm.x}` pm.y", "`\\${pm.x}` qrv.y"},
        {"`${ {a: pm.x} } pm.y`", "`${ {a: qrv.x} } pm.y`"},
        {"`${ `in ${pm.x} pm.y` } pm.z` pm.w", "`${ `in ${qrv.x} pm.y` } pm.z` qrv.w"},
        {"`${ '}' + pm.x } pm.y`", "`${ '}' + qrv.x } pm.y`"},
        {"`${pm.x", "`${qrv.x"},
        {"`open pm.x", "`open pm.x"},
        {"{ pm.x } `$pm.x` $ {pm.y}", "{ qrv.x } `$pm.x` $ {qrv.y}"},
        // Regular-expression literals are scanned as code.
        {"/pm.x/.test(s); pm.y", "/qrv.x/.test(s); qrv.y"},
        {"/'/.test(s); pm.x; 'pm.y'; pm.z", "/'/.test(s); pm.x; 'qrv.y'; pm.z"},
        // Line endings and other text stay.
        {"pm.a\r\n\xE6\x97\xA5\xE6\x9C\xAC pm.b", "qrv.a\r\n\xE6\x97\xA5\xE6\x9C\xAC qrv.b"},
    };
    for (const auto& [script, want] : cases) EXPECT_EQ(rewrite_pm_to_qrv(script), want) << script;
}

TEST(Rewrite, GrowsByOneBytePerRewriteAndKeepsEveryOtherByte) {
    std::string script;
    for (int i = 0; i < 40; ++i) script += "pm.environment.set('k" + std::to_string(i) + "', pm.response.json().v);\n";
    const std::string out = rewrite_pm_to_qrv(script);
    EXPECT_EQ(out.size(), script.size() + 80);
    std::string back = out;
    for (std::size_t at; (at = back.find("qrv.")) != std::string::npos;) back.replace(at, 4, "pm.");
    EXPECT_EQ(back, script);
}

TEST(Rewrite, DeepNestingCostsNoStack) {
    // A hundred thousand templates, each inside the expression of the one before.
    constexpr int depth = 100'000;
    std::string script;
    for (int i = 0; i < depth; ++i) script += "`${";
    script += "pm.x";
    for (int i = 0; i < depth; ++i) script += "}`";
    script += " pm.y";
    const std::string out = rewrite_pm_to_qrv(script);
    EXPECT_EQ(out.size(), script.size() + 2);
    EXPECT_TRUE(out.ends_with("}` qrv.y"));

    // Never closed: the text ends inside them all.
    std::string open;
    for (int i = 0; i < depth; ++i) open += "`${";
    EXPECT_EQ(rewrite_pm_to_qrv(open + "pm.x `pm.y"), open + "qrv.x `pm.y");
}

}  // namespace
}  // namespace quorvane::import
