#include <gtest/gtest.h>

#include "console_origin.h"

using console_origin::normalize_origin;

TEST(NormalizeOrigin, AdmittedConsolesBecomeBareOrigins) {
  struct Case {
    const char* input;
    const char* origin;
  } cases[] = {
      {" HTTPS://LocalHost:443/api/x?y#z\t", "https://localhost"},
      {"http://LOCALHOST:8080/", "http://localhost:8080"},
      {"http://[::1]", "http://[::1]"},
      {"http://[0:0::1]:80/x", "http://[::1]"},
      {"http://127.1", "http://127.0.0.1"},
      {"http://0x7f.0.0.1:9000", "http://127.0.0.1:9000"},
      {"https://console.example.com:8443/", "https://console.example.com:8443"},
      {"https://console.example.com:443", "https://console.example.com"},
      {"https://Console.Example.COM./", "https://console.example.com."},
      {"https://münchen.de", "https://xn--mnchen-3ya.de"},
      {"\u3000https://a.example\u00a0", "https://a.example"},  // Unicode white space is trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_origin(c.input), c.origin) << c.input;
}

TEST(NormalizeOrigin, EachRefusalHasItsText) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"console.example.com", "\"console.example.com\" is not a URL"},
      {"", "\"\" is not a URL"},
      {"  https://[::1  ", "\"https://[::1\" is not a URL"},
      {"https://ops@console.example.com", "the console URL carries credentials"},
      {"https://:secret@console.example.com", "the console URL carries credentials"},
      {"ftp://user@localhost", "the console URL carries credentials"},
      {"mailto:ops@example.com", "the console URL has no host"},
      {"localhost:8080", "the console URL has no host"},
      {"sc:///x", "the console URL has no host"},
      {"file:///etc/zelvor", "the console URL has no host"},
      {"http://localhost.", "http://localhost. is not https (plain http is allowed only for localhost)"},
      {"http://Console.Example.com:8080/",
       "http://console.example.com is not https (plain http is allowed only for localhost)"},
      {"http://127.0.0.2", "http://127.0.0.2 is not https (plain http is allowed only for localhost)"},
      {"ftp://localhost", "ftp: is not an https URL"},
      {"wss://console.example.com", "wss: is not an https URL"},
      {"SC://Host/", "sc: is not an https URL"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_origin(c.input), std::unexpected(std::string(c.error))) << c.input;
}
