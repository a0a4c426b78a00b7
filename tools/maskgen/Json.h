// A small JSON value for writing mask documents: members keep the order they were set in, so
// the same program always writes the same bytes.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace MaskGen {

// Holds one JSON value, built up through chained calls and then turned into indented text. Plain
// C++ values convert to it implicitly, so they can be passed straight to Set, and objects nest by
// value. Dump starts a recursive Write that visits members depth first, indenting one tab a level.
class Json {
public:
	Json() : m_kind(Kind::Object) {}
	Json(double number) : m_kind(Kind::Number), m_number(number) {}
	Json(int number) : m_kind(Kind::Number), m_number(number) {}
	Json(bool value) : m_kind(Kind::Bool), m_bool(value) {}
	// Without this overload a string literal would convert to bool and be written as true.
	Json(const char *text) : m_kind(Kind::String), m_text(text) {}
	Json(std::string text) : m_kind(Kind::String), m_text(std::move(text)) {}

	// Sets a member (replacing one of the same name) and returns this object.
	Json &Set(const std::string &key, Json value)
	{
		for (auto &member : m_members)
			if (member.first == key) {
				// A replaced member keeps its first position: setting a, b, then a again still
				// writes a before b.
				member.second = std::move(value);
				return *this;
			}
		m_members.emplace_back(key, std::move(value));
		return *this;
	}

	std::string Dump() const
	{
		std::string out;
		Write(out, 0);
		out += '\n';
		return out;
	}

private:
	enum class Kind { Object, Number, Bool, String };

	static void Indent(std::string &out, int depth) { out.append(size_t(depth), '\t'); }

	static void Quote(std::string &out, const std::string &text)
	{
		out += '"';
		for (char c : text) {
			switch (c) {
			case '"':
				out += "\\\"";
				break;
			case '\\':
				out += "\\\\";
				break;
			case '\n':
				out += "\\n";
				break;
			case '\t':
				out += "\\t";
				break;
			default:
				out += c;
			}
		}
		out += '"';
	}

	static std::string Number(double value)
	{
		char text[32];
		// Rounding residue such as 6e-17, and negative zero, come out as a plain 0.
		if (std::fabs(value) < 1e-9)
			value = 0;
		// Whole numbers below 1e12 get no decimal point or exponent (30.0 gives 30); the rest keep
		// six significant digits, so 1234.5678 gives 1234.57.
		if (value == std::floor(value) && std::fabs(value) < 1e12)
			std::snprintf(text, sizeof(text), "%.0f", value);
		else
			std::snprintf(text, sizeof(text), "%.6g", value);
		return text;
	}

	void Write(std::string &out, int depth) const
	{
		switch (m_kind) {
		case Kind::Number:
			out += Number(m_number);
			return;
		case Kind::Bool:
			out += m_bool ? "true" : "false";
			return;
		case Kind::String:
			Quote(out, m_text);
			return;
		case Kind::Object:
			break;
		}
		if (m_members.empty()) {
			out += "{}";
			return;
		}
		out += "{\n";
		for (size_t i = 0; i < m_members.size(); ++i) {
			Indent(out, depth + 1);
			Quote(out, m_members[i].first);
			out += ": ";
			m_members[i].second.Write(out, depth + 1);
			// JSON allows no comma after the last member.
			out += i + 1 < m_members.size() ? ",\n" : "\n";
		}
		Indent(out, depth);
		out += '}';
	}

	// Selects which one of the fields below Write reads.
	Kind m_kind;
	double m_number = 0;
	bool m_bool = false;
	std::string m_text;
	std::vector<std::pair<std::string, Json>> m_members;
};

inline Json Vec3(double x, double y, double z)
{
	return Json().Set("x", x).Set("y", y).Set("z", z);
}

inline Json Vec4(double x, double y, double z, double w)
{
	return Json().Set("x", x).Set("y", y).Set("z", z).Set("w", w);
}

} // namespace MaskGen
