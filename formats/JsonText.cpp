/*
 * Turns nullable texts into JSON and parsed JSON nodes back into them, choosing the form by
 * content when writing and by node kind when reading. Writing appends to the caller's buffer, so a
 * document can be built piece by piece. Reading reports a wrong shape through the source, at the
 * offset of the offending node.
 */
#include "formats/JsonText.h"

#include <nlohmann/json.hpp>

#include "formats/TextCodec.h"

namespace vantry::formats {

void appendJsonString(std::string& out, const std::string& text) {
    // The strict handler throws on malformed UTF-8 instead of altering it, so callers check first,
    // as appendJsonText does.
    out += nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
}

void appendJsonText(std::string& out, const Value& value) {
    if (value.isNull()) {
        out += "null";
    } else if (isValidUtf8(value.text())) {
        appendJsonString(out, value.text());
    } else {
        out += "{\"base64\": \"";
        out += toBase64(value.text());
        out += "\"}";
    }
}

Value readJsonText(const JsonNode& node, const JsonSource& source, const std::string& what) {
    switch (node.kind) {
        case JsonNode::Kind::Null:
            return Value();
        case JsonNode::Kind::String:
            return Value(node.text);
        case JsonNode::Kind::Object: {
            const JsonNode* bytes = node.member("base64");
            // Exactly one key is allowed, so an extra member is reported, not silently dropped.
            // The code below dereferences bytes and relies on fail not returning.
            if (!bytes || node.keys.size() != 1) {
                source.fail(node.offset, what + " must be a string, null or {\"base64\": \"...\"}");
            }
            if (bytes->kind != JsonNode::Kind::String) {
                source.fail(bytes->offset, "the base64 of " + what + " must be a string");
            }
            auto decoded = fromBase64(bytes->text);
            if (!decoded)
                source.fail(bytes->offset, "the base64 of " + what + " is not valid base64");
            return Value(std::move(*decoded));
        }
        default:
            source.fail(
                node.offset,
                what + " must be a string, null or {\"base64\": \"...\"}, not " + node.kindName());
    }
}

long long readJsonInteger(const JsonNode& node, const JsonSource& source, const std::string& what) {
    if (node.kind != JsonNode::Kind::Integer) {
        source.fail(node.offset,
                    what + " must be a whole number, not " + std::string(node.kindName()));
    }
    return node.integer;
}

}  // namespace vantry::formats
