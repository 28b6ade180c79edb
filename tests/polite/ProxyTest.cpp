// Proxy settings: addresses with and without credentials, the environment
// variables, and the no_proxy exceptions.
#include "http/ProxyConfig.h"
#include "http/Url.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(ProxyConfig, ParsesAddresses)
{
    SProxy proxy;
    std::string strError;
    ASSERT_TRUE(ParseProxyUrl("http://proxy.corp:3128/", proxy, strError));
    EXPECT_EQ(proxy.strHost, "proxy.corp");
    EXPECT_EQ(proxy.nPort, 3128);
    EXPECT_TRUE(proxy.strAuthorization.empty());
    ASSERT_TRUE(ParseProxyUrl("  10.0.0.1  ", proxy, strError));
    EXPECT_EQ(proxy.Describe(), "10.0.0.1:80");
    ASSERT_TRUE(ParseProxyUrl("HTTP://us%40er:p%3Ass@proxy:8080", proxy, strError));
    EXPECT_EQ(proxy.strAuthorization, BasicAuthorization("us@er:p:ss"));
    EXPECT_EQ(proxy.Describe(), "proxy:8080");

    EXPECT_FALSE(ParseProxyUrl("", proxy, strError));
    EXPECT_FALSE(ParseProxyUrl("https://proxy:443", proxy, strError));
    EXPECT_NE(strError.find("https"), std::string::npos);
    EXPECT_FALSE(ParseProxyUrl("socks5://proxy:1080", proxy, strError));
    EXPECT_FALSE(ParseProxyUrl("http://proxy:99999", proxy, strError));
    EXPECT_FALSE(ParseProxyUrl("http://pro\r\nxy:80", proxy, strError));
    EXPECT_FALSE(ParseProxyUrl("http://u%0d%0a:p@proxy:80", proxy, strError));
    EXPECT_FALSE(proxy.IsSet());
}

TEST(ProxyConfig, EnvironmentAndExceptions)
{
    std::map<std::string, std::string> aEnv = {
        { "http_proxy", "http://plain:3128" },
        { "HTTPS_PROXY", "secure:3129" },
        { "HTTP_PROXY", "http://ignored:1" },
        { "NO_PROXY", "localhost, .internal.example,10.1.2.3:8080,*.corp" },
    };
    CProxySettings settings;
    std::string strError;
    ASSERT_TRUE(settings.LoadEnvironment(strError, [&](const char* psz) -> const char* {
        const auto it = aEnv.find(psz);
        return it == aEnv.end() ? nullptr : it->second.c_str();
    }));
    EXPECT_EQ(settings.ForRequest("site.example", 80, false).Describe(), "plain:3128");
    EXPECT_EQ(settings.ForRequest("site.example", 443, true).Describe(), "secure:3129");
    EXPECT_FALSE(settings.ForRequest("LOCALHOST", 80, false).IsSet());
    EXPECT_FALSE(settings.ForRequest("a.internal.example", 80, false).IsSet());
    EXPECT_FALSE(settings.ForRequest("internal.example", 80, false).IsSet());
    EXPECT_TRUE(settings.ForRequest("xinternal.example", 80, false).IsSet());
    EXPECT_FALSE(settings.ForRequest("10.1.2.3", 8080, false).IsSet());
    EXPECT_TRUE(settings.ForRequest("10.1.2.3", 80, false).IsSet());
    EXPECT_FALSE(settings.ForRequest("x.corp", 80, false).IsSet());

    settings.SetNoProxy("*");
    EXPECT_FALSE(settings.ForRequest("site.example", 80, false).IsSet());

    // A broken variable is named; the others still count.
    CProxySettings broken;
    strError.clear();
    EXPECT_FALSE(broken.LoadEnvironment(strError, [](const char* psz) -> const char* {
        return std::string(psz) == "http_proxy" ? "ftp://x" : (std::string(psz) == "https_proxy" ? "p:1" : nullptr);
    }));
    EXPECT_NE(strError.find("http_proxy"), std::string::npos);
    EXPECT_FALSE(broken.ForRequest("h", 80, false).IsSet());
    EXPECT_EQ(broken.ForRequest("h", 443, true).Describe(), "p:1");

    // One setting for both kinds; an empty one clears it.
    ASSERT_TRUE(broken.SetProxy("http://one:8888", strError));
    EXPECT_EQ(broken.ForRequest("h", 80, false).Describe(), "one:8888");
    EXPECT_EQ(broken.ForRequest("h", 443, true).Describe(), "one:8888");
    ASSERT_TRUE(broken.SetProxy("", strError));
    EXPECT_FALSE(broken.ForRequest("h", 443, true).IsSet());
    EXPECT_FALSE(broken.SetProxy("https://no:1", strError));
}

} // namespace
