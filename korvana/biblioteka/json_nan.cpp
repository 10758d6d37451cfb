// The pretty writer ignores its own flags argument in this RapidJSON version,
// so the NaN/Infinity tokens are enabled as the default for this file.
#define RAPIDJSON_WRITE_DEFAULT_FLAGS kWriteNanAndInfFlag
#include "korvana/biblioteka/json_nan.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace korvana::json_nan {

bool parsuj(std::string_view tekst, rapidjson::Document& dokument) {
    constexpr unsigned flagi = rapidjson::kParseNanAndInfFlag | rapidjson::kParseFullPrecisionFlag;
    dokument.Parse<flagi>(tekst.data(), tekst.size());
    return !dokument.HasParseError();
}

std::string zrzut(const rapidjson::Value& wartosc, int wciecie) {
    rapidjson::StringBuffer bufor;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pisarz(bufor);
    pisarz.SetIndent(' ', static_cast<unsigned>(wciecie));
    wartosc.Accept(pisarz);
    return std::string(bufor.GetString(), bufor.GetSize());
}

json do_json(const rapidjson::Value& wartosc) {
    switch (wartosc.GetType()) {
        case rapidjson::kNullType: return nullptr;
        case rapidjson::kFalseType: return false;
        case rapidjson::kTrueType: return true;
        case rapidjson::kStringType: return std::string(wartosc.GetString(), wartosc.GetStringLength());
        case rapidjson::kNumberType:
            if (wartosc.IsInt64()) return wartosc.GetInt64();
            if (wartosc.IsUint64()) return wartosc.GetUint64();
            return wartosc.GetDouble();
        case rapidjson::kArrayType: {
            json wynik = json::array();
            for (const auto& element : wartosc.GetArray()) wynik.push_back(do_json(element));
            return wynik;
        }
        case rapidjson::kObjectType: {
            json wynik = json::object();
            for (const auto& pole : wartosc.GetObject())
                wynik[std::string(pole.name.GetString(), pole.name.GetStringLength())] = do_json(pole.value);
            return wynik;
        }
    }
    return nullptr;
}

rapidjson::Value z_json(const json& wartosc, rapidjson::Document::AllocatorType& alokator) {
    rapidjson::Value wynik;
    switch (wartosc.type()) {
        case json::value_t::boolean: wynik.SetBool(wartosc.get<bool>()); break;
        case json::value_t::number_integer: wynik.SetInt64(wartosc.get<std::int64_t>()); break;
        case json::value_t::number_unsigned: wynik.SetUint64(wartosc.get<std::uint64_t>()); break;
        case json::value_t::number_float: wynik.SetDouble(wartosc.get<double>()); break;
        case json::value_t::string: {
            const auto& tekst = wartosc.get_ref<const std::string&>();
            wynik.SetString(tekst.data(), static_cast<rapidjson::SizeType>(tekst.size()), alokator);
            break;
        }
        case json::value_t::array:
            wynik.SetArray();
            for (const auto& element : wartosc) wynik.PushBack(z_json(element, alokator), alokator);
            break;
        case json::value_t::object:
            wynik.SetObject();
            for (const auto& [klucz, element] : wartosc.items())
                wynik.AddMember(rapidjson::Value(klucz.data(), static_cast<rapidjson::SizeType>(klucz.size()), alokator),
                                z_json(element, alokator), alokator);
            break;
        default: break;  // null, discarded and binary values are stored as null
    }
    return wynik;
}

}  // namespace korvana::json_nan
