#include <string>

#include <gtest/gtest.h>

#include "deployment/deployment.h"
#include "report/report_text.h"

namespace zel::report {
namespace {

const std::string web = "https://" + std::string(deployment::webHost);

TEST(ReportText, PreviewOfThisPlugin)
{
    EXPECT_EQ(previewText(0, "2.0.0", 0), "Plugin: ZEL Vexlo\r\nVersion: 2.0.0\r\nFormat: VST3");
    EXPECT_EQ(previewText(2, "1.2.3", 1), "Plugin: ZEL Wefty(e)\r\nVersion: 1.2.3\r\nFormat: AU");
}

TEST(ReportText, ProductAndFormatTables)
{
    const struct {
        int index;
        const char* name;
        const char* slug;
    } products[] = {{0, "ZEL Vexlo", "vexlo"},
                    {1, "ZEL Norbel", "norbel"},
                    {2, "ZEL Wefty(e)", "wefty-e"},
                    {-1, "ZEL Wefty(e)", "wefty-e"},
                    {99, "ZEL Wefty(e)", "wefty-e"}};
    for (const auto& p : products) {
        SCOPED_TRACE(p.index);
        EXPECT_EQ(productFullName(p.index), p.name);
        EXPECT_EQ(productSlug(p.index), p.slug);
    }
    EXPECT_EQ(formatName(0), "VST3");
    EXPECT_EQ(formatName(1), "AU");
    EXPECT_EQ(formatName(-3), "AU");
}

TEST(ReportText, SanitisedVersion)
{
    for (const char* kept : {"2.0.0", "10.20.300", "0.0.0", "1234567890.123456.78"}) {
        EXPECT_EQ(sanitisedVersion(kept), kept);
    }
    for (const char* unknown : {"", "2.0", "2..0", "2.0.0.", ".2.0.0", "v2.0.0", "2.0.0.1", "2.0.0-beta", "2.0.0 ",
                                "12345678901.123456.78", "...", "2.0.0\r\nX: y"}) {
        EXPECT_EQ(sanitisedVersion(unknown), "unknown") << unknown;
    }
    const std::string twentyOne = "1234567890.12345678.9";
    ASSERT_EQ(twentyOne.size(), 21u);
    EXPECT_EQ(previewText(0, twentyOne, 0), "Plugin: ZEL Vexlo\r\nVersion: unknown\r\nFormat: VST3");
    EXPECT_EQ(privateFormLink(0, twentyOne, 0), web + "/report/?product=vexlo&version=unknown&format=VST3");
}

TEST(ReportText, PercentEncode)
{
    const std::string unreserved = "ABCXYZabcxyz0189-._~";
    EXPECT_EQ(percentEncode(unreserved), unreserved);
    EXPECT_EQ(percentEncode(" ?:()\r\n%&=+/#"), "%20%3F%3A%28%29%0D%0A%25%26%3D%2B%2F%23");
    EXPECT_EQ(percentEncode(std::string("\x00\x7F\x80\xFF", 4)), "%00%7F%80%FF");
    EXPECT_EQ(percentEncode(""), "");
}

TEST(ReportText, Links)
{
    EXPECT_EQ(privateFormLink(0, "2.0.0", 0), web + "/report/?product=vexlo&version=2.0.0&format=VST3");
    EXPECT_EQ(privateFormLink(2, "2.0.0", 1), web + "/report/?product=wefty-e&version=2.0.0&format=AU");
    EXPECT_EQ(publicIssueLink(0), std::string(deployment::issueTrackerNewIssueUrl) +
                                      "?title=ZEL%20Vexlo%20issue&body=What%20happened%3F%0D%0A%0D%0A"
                                      "Steps%20to%20reproduce%3A%0D%0A");
    EXPECT_TRUE(publicIssueLink(2).find("?title=ZEL%20Wefty%28e%29%20issue&body=") != std::string::npos);
    EXPECT_EQ(emailLink(), "mailto:" + std::string(deployment::supportMailbox));
    EXPECT_EQ(productPageLink(), web + "/#/plugins/vexlo");
}

} // namespace
} // namespace zel::report
