#include "console/app/ui/WebAddress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::console {
namespace {

// What the service may hand the browser: only web pages on a named host.
TEST(WebAddressTest, OnlyHttpAndHttpsPagesWithAHostAreOpened) {
    struct Case {
        std::string address;
        bool opened;
    };
    const std::vector<Case> cases = {
        {"https://velmora.example/buy?pages=100", true},
        {"HTTP://Velmora.Example/", true},
        {"http://127.0.0.1:8080/help?topic=mac-setup-remote", true},
        {"", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"data:text/html,<b>x</b>", false},
        {"ftp://velmora.example/", false},
        {"smb://velmora.example/share", false},
        {"mailto:someone@example.test", false},
        {"https://", false},
        {"https:///no-host", false},
        {"https:velmora.example", false},
        {"//velmora.example/buy", false},
        {"buy/more", false},
        {"https://user:secret@velmora.example/", false},
        {" https://velmora.example/", false},
        {"https://velmora.example/\nfile:///etc/passwd", false},
        {"https://velmora.example/" + std::string(4000, 'a'), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WebAddress::parse(c.address).has_value(), c.opened) << c.address;
    // Nothing is opened for a refused address.
    EXPECT_FALSE(WebAddress::open("file:///etc/passwd"));
}

}  // namespace
}  // namespace velmora::console
