/*
 * Supplies a platform backend that finds no CAD program, and helpers that call members of
 * automation objects by name. The helpers go through dispatchInvoke, which answers for a null
 * object, so lookups can be chained without a null check between them. The getters test both the
 * answer code and the type of the value, and turn a mismatch into a fallback, an empty string or a
 * null object.
 */
#include "exchange/cad_automation.h"

#include <cmath>

#include "exchange/dxf_writer.h"

namespace tolm {

namespace {

// This platform has no CAD automation: every program answers that it is not running.
class NoCadAutomation final : public CadAutomation {
public:
    CadLookup findRunning(const std::string&, CadObjectPtr* app) override {
        // Clearing app keeps a caller that reuses its pointer from going on with an old object.
        if (app) app->reset();
        return CadLookup::notRunning;
    }
};

}  // namespace

std::shared_ptr<CadAutomation> makePlatformCadAutomation() {
    return std::make_shared<NoCadAutomation>();
}

int32_t dispatchInvoke(const CadObjectPtr& object, const std::string& member, CadCall kind,
                       const std::vector<CadValue>& args, CadValue* result) {
    if (!object) return kCadNoObject;
    return object->invoke(member, kind, args, result);
}

int dispatchGetInt(const CadObjectPtr& object, const std::string& member, int fallback) {
    CadValue v;
    if (!cadSucceeded(dispatchInvoke(object, member, CadCall::get, {}, &v))) return fallback;
    switch (v.type) {
        case CadValue::Type::int16:
        case CadValue::Type::int32:
            return v.integer;
        case CadValue::Type::real:
            // A real is rounded, so 2.6 gives 3; NaN, infinity and values beyond int's range take
            // the fallback, as lround's result would not fit.
            if (std::isfinite(v.real) && std::fabs(v.real) < 2147483647.0)
                return static_cast<int>(std::lround(v.real));
            return fallback;
        default:
            return fallback;
    }
}

std::string dispatchGetString(const CadObjectPtr& object, const std::string& member) {
    CadValue v;
    if (!cadSucceeded(dispatchInvoke(object, member, CadCall::get, {}, &v))) return "";
    return v.type == CadValue::Type::text ? v.text : std::string();
}

CadObjectPtr dispatchGetObject(const CadObjectPtr& object, const std::string& member, int32_t* hr) {
    CadValue v;
    int32_t r = dispatchInvoke(object, member, CadCall::get, {}, &v);
    // hr is set even when null is returned, so null with a success code means the member held
    // something other than an object.
    if (hr) *hr = r;
    return cadSucceeded(r) && v.type == CadValue::Type::object ? v.object : nullptr;
}

CadObjectPtr dispatchItem(const CadObjectPtr& collection, int index, int32_t* hr) {
    CadValue v;
    int32_t r = dispatchInvoke(collection, "Item", CadCall::method, {CadValue::i32(index)}, &v);
    if (hr) *hr = r;
    return cadSucceeded(r) && v.type == CadValue::Type::object ? v.object : nullptr;
}

void addCadLayer(const CadObjectPtr& layers, const std::string& name, const uint8_t* rgb) {
    CadValue layer;
    int32_t hr = dispatchInvoke(layers, "Add", CadCall::method, {CadValue::str(name)}, &layer);
    // Without a colour the layer is still added and its colour is left alone.
    if (!cadSucceeded(hr) || layer.type != CadValue::Type::object || !layer.object || !rgb) return;
    dispatchInvoke(layer.object, "color", CadCall::put, {CadValue::i16(aciFromRgb(rgb[0], rgb[1], rgb[2]))});
}

}  // namespace tolm
