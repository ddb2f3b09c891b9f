#include "agent_credential.h"

#include <libsecret/secret.h>

#include <iostream>

#include "build_settings.h"
#include "json_text.h"

namespace agent_credential {
namespace {

// The attribute that names an item within the application's schema.
constexpr const char* NAME_ATTRIBUTE = "account";

const SecretSchema* schema() {
  static const SecretSchema value = {
      build_settings::APP_ID,
      SECRET_SCHEMA_NONE,
      {{NAME_ATTRIBUTE, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

// The store's own message, behind a prefix that says which store failed: the page shows it
// to the user as it stands.
std::string store_error(GError* error) {
  std::string text = "secret service unavailable: ";
  text += error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

class SecretServiceStore final : public Store {
 public:
  Result<std::optional<std::string>> read(const std::string& name) const override {
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, NAME_ATTRIBUTE, name.c_str(), nullptr);
    if (error) return fail(store_error(error));
    if (!value) return std::optional<std::string>();
    std::string out(value);
    secret_password_free(value);  // wipes the copy in memory
    return std::optional<std::string>(std::move(out));
  }

  Result<void> write(const std::string& name, const std::string& value) override {
    GError* error = nullptr;
    const std::string label = std::string("Zelvor ") + name;
    const gboolean stored =
        secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                   NAME_ATTRIBUTE, name.c_str(), nullptr);
    if (error || !stored) return fail(store_error(error));
    return {};
  }

  Result<void> remove(const std::string& name) override {
    GError* error = nullptr;
    secret_password_clear_sync(schema(), nullptr, &error, NAME_ATTRIBUTE, name.c_str(), nullptr);
    if (error) return fail(store_error(error));
    return {};
  }
};

}  // namespace

bool is_oauth_token(std::string_view token) { return token.starts_with(OAUTH_TOKEN_PREFIX); }

std::optional<std::string> agent_token(const Store* store, const nlohmann::json& config) {
  if (store) {
    auto stored = store->read(AGENT_TOKEN);
    if (stored && *stored) return (*stored)->empty() ? std::nullopt : std::optional<std::string>(**stored);
    if (!stored) std::cerr << "[zelvor] agent credential not read: " << stored.error() << "\n";
  }
  const std::string* kept = json_text::string_member(config, AGENT_TOKEN);
  if (kept == nullptr || kept->empty()) return std::nullopt;
  return *kept;
}

Store& secret_service() {
  static SecretServiceStore store;
  return store;
}

}  // namespace agent_credential
