/*
 * Builds the reading and error values and writes them as JSON in two ways. A reading sent alone is
 * streamed through util::JsonWriter; a reading attached to an error becomes an nlohmann value
 * first, so that it can sit inside the error object. The two paths list the members separately, so
 * a member added to one must be added to the other.
 */
#include "additional/reading.hpp"

#include "util/json_writer.hpp"

namespace tallyvane::additional {
namespace {

// A default-constructed nlohmann value is null, so an absent text shows as null while an empty one
// stays an empty string.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json();
}

}  // namespace

AdditionalSnapshot new_additional_snapshot(const ProviderSpec& spec, std::int64_t now_ms) {
  AdditionalSnapshot reading;
  reading.id = spec.id;
  reading.name = spec.name;
  reading.fetched_at = now_ms;
  return reading;
}

ProviderError unavailable_error(std::string message) {
  return ProviderError{ErrorCode::unavailable, std::move(message), std::nullopt, std::nullopt};
}

std::string write_additional_snapshot(const AdditionalSnapshot& reading) {
  util::JsonWriter writer;
  writer.begin_object();
  writer.key("id").string(reading.id);
  writer.key("name").string(reading.name);
  writer.key("plan").optional_string(reading.plan);
  core::metrics_to_json(writer, reading.metrics);
  writer.key("amounts").begin_array();
  for (const Amount& amount : reading.amounts) {
    writer.begin_object();
    writer.key("label").string(amount.label);
    writer.key("value").number(amount.value);
    writer.key("currency").optional_string(amount.currency);
    writer.key("unit").string(amount.unit);
    writer.end_object();
  }
  writer.end_array();
  writer.key("fetchedAt").integer(reading.fetched_at);
  writer.key("cached").boolean(reading.cached);
  writer.key("notice").optional_string(reading.notice);
  writer.key("warning").boolean(reading.warning);
  writer.end_object();
  return std::move(writer).take();
}

void amount_value(nlohmann::json& object, const std::vector<Amount>& amounts) {
  // Starts as an array, so that no amounts gives [] and not null.
  nlohmann::json array = nlohmann::json::array();
  for (const Amount& amount : amounts) {
    // Each inner pair starts with a string, so nlohmann reads the outer list as an object and not
    // as an array.
    array.push_back({{"label", amount.label},
                     {"value", core::finite_or_null(amount.value)},
                     {"currency", optional_text(amount.currency)},
                     {"unit", amount.unit}});
  }
  object["amounts"] = std::move(array);
}

// nlohmann keeps members in name order, whatever order they are set in here, unlike the text form.
nlohmann::json additional_snapshot_value(const AdditionalSnapshot& reading) {
  nlohmann::json object = nlohmann::json::object();
  object["id"] = reading.id;
  object["name"] = reading.name;
  object["plan"] = optional_text(reading.plan);
  core::metric_value(object, reading.metrics);
  amount_value(object, reading.amounts);
  core::put_fetched_at(object, reading.fetched_at);
  object["cached"] = reading.cached;
  object["notice"] = optional_text(reading.notice);
  object["warning"] = reading.warning;
  return object;
}

std::string write_provider_error(const ProviderError& error) {
  nlohmann::json value = nlohmann::json::object();
  value["code"] = error_code_text(error.code);
  value["message"] = error.message;
  // Both members are set even when there is nothing to tell, as null, so the object has the same
  // four members for each error.
  value["retryAt"] = error.retry_at ? nlohmann::json(*error.retry_at) : nlohmann::json();
  value["lastSnapshot"] = error.last_snapshot ? additional_snapshot_value(*error.last_snapshot) : nlohmann::json();
  // Our writer keeps the reply's number forms ("1e16", "0.00001") and never fails: bytes that
  // are not UTF-8 become U+FFFD.
  return util::write_json_value(value);
}

}  // namespace tallyvane::additional
