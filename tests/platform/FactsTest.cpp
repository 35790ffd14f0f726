// The platform's small facts: headers, names of types, numbers, digests, pictures, words.

#include <gtest/gtest.h>
#include <png.h>

#include "VexIMLib/internal/Platform/Facts/DeviceInfo.h"
#include "VexIMLib/internal/Platform/Facts/Digest.h"
#include "VexIMLib/internal/Platform/Facts/EventRecord.h"
#include "VexIMLib/internal/Platform/Facts/NumberFormatter.h"
#include "VexIMLib/internal/Platform/Facts/ReasonPhrases.h"
#include "VexIMLib/internal/Platform/Facts/URLErrors.h"
#include "VexIMLib/internal/Platform/Files/MIMETypes.h"
#include "VexIMLib/internal/Platform/Files/PNG.h"
#include "VexIMLib/internal/Platform/Loading/AnswerHead.h"
#include "VexIMLib/internal/Platform/Loading/HTTPExchange.h"
#include "VexIMLib/internal/Platform/Loading/HTTPHeaderFields.h"
#include "support/LogCapture.h"

namespace vexim::testing {
namespace {

TEST(HTTPHeaderFields, CompareNamesWithoutCaseAndKeepOrderAndSpelling) {
    HTTPHeaderFields fields{{"B", "1"}, {"A", "2"}, {"b", "3"}};
    EXPECT_EQ(fields, (HTTPHeaderFields{{"b", "3"}, {"A", "2"}}));
    fields.add("a", "4");
    EXPECT_EQ(fields.value("A"), "2, 4");
    fields.set("a", "5");
    EXPECT_EQ(fields.size(), 2u);
    fields.remove("B");
    EXPECT_EQ(fields.value("b"), std::nullopt);
    EXPECT_TRUE(isHeaderName("X-VX_1~"));
    for (const char* bad : {"", "a b", "a:", "a\r", "\xc3\xa9"})
        EXPECT_FALSE(isHeaderName(bad)) << bad;
    for (const char* bad : {"a\nb", "a\rb"}) EXPECT_FALSE(isHeaderValue(bad)) << bad;
    EXPECT_FALSE(isHeaderValue({"a\0b", 3}));
}

TEST(ContentLength, IsOneNumberOrNone) {
    const std::pair<HTTPHeaderFields, std::optional<std::int64_t>> cases[] = {
        {{}, -1},
        {{{"content-length", "12"}}, 12},
        {{{"Content-Length", " 12 , 12"}}, 12},
        {{{"Content-Length", "12,13"}}, std::nullopt},
        {{{"Content-Length", "12,"}}, std::nullopt},
        {{{"Content-Length", "-1"}}, std::nullopt},
        {{{"Content-Length", "+1"}}, std::nullopt},
        {{{"Content-Length", "9223372036854775808"}}, std::nullopt},
        {{{"Content-Length", "x"}, {"Transfer-Encoding", "chunked"}}, -1},
    };
    for (const auto& [fields, length] : cases)
        EXPECT_EQ(statedContentLength(fields), length)
            << fields.value("Content-Length").value_or("");
}

TEST(AnswerHead, TakesNothingOfInterimAnswersAndTrailers) {
    AnswerHead head;
    for (const char* line : {"HTTP/1.1 103 Hints\r\n", "X-Early: 1\r\n"})
        EXPECT_FALSE(head.add(line));
    EXPECT_TRUE(head.add("\r\n"));
    for (const char* line : {"HTTP/1.1 200 OK\r\n", "A:  b \r\n", "no field\r\n", ": none\r\n",
                             "Content-Encoding: gzip\r\n", "Content-Length: 7\r\n"})
        EXPECT_FALSE(head.add(line));
    EXPECT_TRUE(head.add("\r\n"));
    const auto response = head.finish(*URL::parse("http://a.example/"), 200);
    EXPECT_FALSE(head.add("X-Trailer: 1\r\n"));
    EXPECT_EQ(
        response->headers,
        (HTTPHeaderFields{{"A", "b"}, {"Content-Encoding", "gzip"}, {"Content-Length", "7"}}));
    EXPECT_EQ(response->expectedContentLength, -1) << "of what is decoded";
}

TEST(MIMETypes, TakeTheHeaviestSimplePattern) {
    const auto types = parseMIMEGlobs(
        "# comment\n50:image/png:*.png\n40:image/x-other:*.png\n60:text/a:*.A:cs\n50:text/b:*.a\n"
        "50:text/x:README*\n50:text/y:*.[ch]\n:broken\nbroken\n50:text/z:*.tar.gz");
    EXPECT_EQ(types.size(), 3u);
    EXPECT_EQ(types.at("png"), "image/png");
    EXPECT_EQ(types.at("a"), "text/a");
    EXPECT_EQ(types.at("tar.gz"), "text/z");
    EXPECT_EQ(mimeTypeForExtension("PNG"), "image/png");
    EXPECT_EQ(mimeTypeForExtension("mp4"), "video/mp4");
    EXPECT_EQ(mimeTypeForExtension("no-such-type"), std::nullopt);
    EXPECT_EQ(mimeTypeForExtension(""), std::nullopt);
}

TEST(NumberFormatter, ReadsDecimalNumbersAndNothingElse) {
    const std::pair<const char*, Value> cases[] = {
        {"42", 42},
        {" -7 ", -7},
        {"+5", 5},
        {"1,234,567", 1234567},
        {"12.5", 12.5},
        {".5", 0.5},
        {"5.", 5.0},
        {"1.5E3", 1500.0},
        {"1e2", 100.0},
        {"-1,234.5", -1234.5},
        {"9223372036854775807", INT64_MAX},
        {"18446744073709551616", 18446744073709551616.0},
        {"", nullptr},
        {" ", nullptr},
        {"-", nullptr},
        {".", nullptr},
        {"1,23", nullptr},
        {"12,3456", nullptr},
        {"1234,567", nullptr},
        {"1 2", nullptr},
        {"0x10", nullptr},
        {"12abc", nullptr},
        {"nan", nullptr},
        {"inf", nullptr},
        {"true", nullptr},
        {"1e", nullptr},
        {"1e999", nullptr},
        {"1e+", nullptr},
        {"--1", nullptr},
    };
    for (const auto& [text, number] : cases)
        EXPECT_EQ(numberFromString(text), number) << '"' << text << '"';
}

TEST(Digest, IsMD5InLowerCase) {  // vectors of RFC 1321, A.5
    EXPECT_EQ(md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex("message digest"), "f96b697d7cb7938d525a2f31aaf161d0");
    EXPECT_EQ(md5Hex(Data("abc")), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(PNG, IsTheSameForTheSamePixelsAndReadsBack) {
    std::vector<std::uint8_t> pixels(5 * 3 * 4);
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);
    const auto image = Image::fromPixels(5, 3, pixels);
    ASSERT_TRUE(image);
    const Data png = encodePNG(*image);
    EXPECT_TRUE(png.view().starts_with("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(png, encodePNG(*image));
    png_image read{};
    read.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&read, png.bytes(), png.size()));
    EXPECT_EQ(read.width, 5u);
    EXPECT_EQ(read.height, 3u);
    read.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> back(PNG_IMAGE_SIZE(read));
    ASSERT_TRUE(png_image_finish_read(&read, nullptr, back.data(), 0, nullptr));
    EXPECT_EQ(back, pixels);
}

TEST(ReasonPhrases, AreThePlatformsWords) {
    const std::pair<int, const char*> cases[] = {
        {200, "no error"},   {404, "not found"},    {500, "internal server error"},
        {299, "success"},    {499, "client error"}, {599, "server error"},
        {0, "server error"}, {999, "server error"}, {308, "redirected"},
    };
    for (const auto& [code, words] : cases)
        EXPECT_EQ(localizedStringForStatusCode(code), words) << code;
}

TEST(URLErrors, TellNoCredentialsAndNoQuery) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://a.example:81/b", "http://a.example:81/b"},
        {"http://me@a.example/b", "http://a.example/b"},
        {"http://me:secret@a.example/b?c=1", "http://a.example/b?redacted"},
        {"http://[::1]:81/b?c=1", "http://[::1]:81/b?redacted"},
        {"http://a.example/http://me:secret@b.example/", "http://a.example/redacted"},
    };
    for (const auto& [url, told] : cases) EXPECT_EQ(failingURLText(*URL::parse(url)), told) << url;
    EXPECT_EQ(failingURLText(*URL::parse("http://me@a.example/b?c=1"), FailingQuery::Kept),
              "http://a.example/b?c=1");
    EXPECT_EQ(makeURLError(URLErrorTimedOut, {}, "said libcurl")->info("NSDebugDescription"),
              "said libcurl");
}

TEST(EventRecord, KeepsTheLatestInTheirOrder) {
    const LogCapture log;
    EventRecord record(3);
    std::string told;
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        record.add(name);
        for (const auto& event : record.events()) told += event.name;
        told += ' ';
    }
    EXPECT_EQ(told, "a ab abc bcd cde ");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"a", "b", "c", "d", "e"}));
}

TEST(DeviceInfo, PrintsWhatIsMissingAsNil) {
    const DeviceInfo before = deviceInfo();
    EXPECT_NE(printed(before.systemVersion), "(null)") << "a running system has a version";
    setDeviceInfo({"com.example.app", {}, "17.0"});
    EXPECT_EQ(printed(deviceInfo().bundleIdentifier) + "/" + printed(deviceInfo().bundleVersion),
              "com.example.app/(null)");
    setDeviceInfo(before);
}

}  // namespace
}  // namespace vexim::testing
