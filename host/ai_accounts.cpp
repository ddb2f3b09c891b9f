#include "ai_accounts.h"

#include <re2/re2.h>

#include <algorithm>

#include "json_text.h"
#include "utf8.h"

namespace ai_accounts {

namespace {

// Texts stand for a person only in this form, so one address always hashes alike.
std::string hashed(const std::optional<content_hash::Key>& key, std::string_view text) {
  return content_hash::hash_with_key(key, utf8::lower(utf8::trim(text)));
}

// An e-mail address inside free text (an organisation named after its owner's address).
const RE2& email_pattern() {
  static const RE2 pattern(R"(([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,}))");
  return pattern;
}

std::string with_addresses_hashed(std::string_view text, const std::optional<content_hash::Key>& key) {
  std::string out;
  re2::StringPiece rest(text.data(), text.size());
  re2::StringPiece found;
  while (RE2::PartialMatch(rest, email_pattern(), &found)) {
    out.append(rest.data(), static_cast<size_t>(found.data() - rest.data()));
    out += hashed(key, std::string_view(found.data(), found.size()));
    rest.remove_prefix(static_cast<size_t>(found.data() + found.size() - rest.data()));
  }
  out.append(rest.data(), rest.size());
  return out;
}

std::optional<json> copilot_account(const machine::View& view) {
  const file_reader::ReadResult text = view.read_file(view.home + "/.config/gh/hosts.yml", file_reader::CONFIG_CAP);
  if (!text) return std::nullopt;
  for (size_t start = 0; start <= text->size();) {
    const size_t end = std::min(text->find('\n', start), text->size());
    std::string_view raw = std::string_view(*text).substr(start, end - start);
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    const std::string line = utf8::trim(raw);
    if (line.size() > 4 && line.starts_with("user:")) {
      const std::string login = utf8::trim(std::string_view(line).substr(5));
      if (!login.empty()) return json{{"account", login}, {"agent", "copilot"}};
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string domain_class(std::string_view email, const std::vector<std::string>& corporate_domains) {
  const std::string address = utf8::lower(utf8::trim(email));
  const size_t at = address.rfind('@');
  if (at == std::string::npos || at == 0 || at + 1 == address.size()) return "unknown";
  const std::string_view domain = std::string_view(address).substr(at + 1);
  bool any = false;
  for (const std::string& entry : corporate_domains) {
    const std::string trimmed_entry = utf8::trim(entry);
    const std::string corporate =
        utf8::lower(trimmed_entry.substr(std::min(trimmed_entry.find_first_not_of('@'), trimmed_entry.size())));
    if (corporate.empty()) continue;
    any = true;
    if (corporate == domain) return "corporate";
  }
  return any ? "personal" : "unknown";
}

std::optional<json> claude_account(const json& oauth_account, const std::optional<content_hash::Key>& key,
                                   const std::vector<std::string>& corporate_domains) {
  const std::string* email = json_text::string_member(oauth_account, "emailAddress");
  if (email == nullptr || utf8::trim(*email).empty()) return std::nullopt;
  const std::string* org = json_text::string_member(oauth_account, "organizationName");
  return json{{"account", hashed(key, *email)},
              {"agent", "claude"},
              {"domainClass", domain_class(*email, corporate_domains)},
              {"org", org ? json(with_addresses_hashed(*org, key)) : json(nullptr)}};
}

json device_accounts(const machine::View& view, const std::function<std::optional<content_hash::Key>()>& tenant_key,
                     const std::vector<std::string>& corporate_domains) {
  json accounts = json::array();
  if (const auto text = view.read_file(view.home + "/.claude.json", file_reader::AGENT_STATE_CAP)) {
    if (const auto config = json_text::parse(*text)) {
      if (const json* oauth = json_text::member(*config, "oauthAccount")) {
        if (auto record = claude_account(*oauth, tenant_key(), corporate_domains))
          accounts.push_back(std::move(*record));
      }
    }
  }
  if (auto record = copilot_account(view)) accounts.push_back(std::move(*record));
  if (machine::exists(view, view.home + "/.codex/auth.json"))
    accounts.push_back({{"account", nullptr}, {"agent", "codex"}});
  return {{"accounts", std::move(accounts)}};
}

}  // namespace ai_accounts
