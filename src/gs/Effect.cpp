/*
 * Compiles host effects from a file or from text in memory and gives typed access to their
 * parameters. Both constructors end in Keep, which either stores the effect or frees what the host
 * returned and throws, so a constructed object holds a compiled effect. In-memory source must
 * first pass a brace check. A Parameter reads its description from the host once, and its setters
 * compare the kind they need with that copy before handing the value on.
 */
#include "gs/Effect.h"

#include <stdexcept>
#include <typeinfo>

#include <graphics/vec2.h>
#include <graphics/vec3.h>
#include <graphics/vec4.h>

#include "gs/GraphicsContext.h"
#include "gs/Texture.h"

namespace GS {

namespace {

struct bad_parameter_cast : std::bad_cast {
	const char *what() const noexcept override { return "bad cast"; }
};

// The host's effect parser runs past the end of the text, and crashes, on a function body
// that is never closed. Every brace outside comments and strings must therefore close in order
// before the source reaches the parser.
bool BracesClose(const std::string &source)
{
	// Braces still open. It must end at zero and never fall below it: "}{" would sum to zero but
	// is refused at its first character.
	long depth = 0;
	const size_t n = source.size();
	for (size_t i = 0; i < n; ++i) {
		const char c = source[i];
		if (c == '/' && i + 1 < n && source[i + 1] == '/') {
			while (i < n && source[i] != '\n')
				++i;
		} else if (c == '/' && i + 1 < n && source[i + 1] == '*') {
			const size_t end = source.find("*/", i + 2);
			// An unclosed comment swallows the rest of the text, so the braces counted so far
			// decide.
			if (end == std::string::npos)
				return depth == 0;
			i = end + 1;
		} else if (c == '"') {
			// A newline also ends the string, so a stray quote cannot hide the braces of later
			// lines.
			for (++i; i < n && source[i] != '"' && source[i] != '\n'; ++i) {
				if (source[i] == '\\')
					++i;
			}
		} else if (c == '{') {
			++depth;
		} else if (c == '}' && --depth < 0) {
			return false;
		}
	}
	return depth == 0;
}

} // namespace

Effect::Parameter::Parameter(gs_eparam_t *param) : m_param(param)
{
	if (!param)
		throw std::invalid_argument("param is null");
	gs_effect_get_param_info(param, &m_info);
}

Effect::Parameter::Type Effect::Parameter::GetType() const
{
	switch (m_info.type) {
	case GS_SHADER_PARAM_BOOL:
		return Type::Boolean;
	case GS_SHADER_PARAM_FLOAT:
		return Type::Float;
	case GS_SHADER_PARAM_INT:
		return Type::Integer;
	case GS_SHADER_PARAM_VEC2:
		return Type::Float2;
	case GS_SHADER_PARAM_VEC3:
		return Type::Float3;
	case GS_SHADER_PARAM_VEC4:
		return Type::Float4;
	case GS_SHADER_PARAM_INT2:
		return Type::Integer2;
	case GS_SHADER_PARAM_INT3:
		return Type::Integer3;
	case GS_SHADER_PARAM_INT4:
		return Type::Integer4;
	case GS_SHADER_PARAM_MATRIX4X4:
		return Type::Matrix;
	case GS_SHADER_PARAM_TEXTURE:
		return Type::Texture;
	// No setter asks for Unknown, so a parameter of a kind not listed above refuses them all.
	default:
		return Type::Unknown;
	}
}

void Effect::Parameter::Require(Type type) const
{
	if (GetType() != type)
		throw bad_parameter_cast();
}

void Effect::Parameter::SetFloat(float value)
{
	Require(Type::Float);
	gs_effect_set_float(m_param, value);
}

void Effect::Parameter::SetFloat2(float x, float y)
{
	Require(Type::Float2);
	vec2 v;
	vec2_set(&v, x, y);
	gs_effect_set_vec2(m_param, &v);
}

void Effect::Parameter::SetFloat3(float x, float y, float z)
{
	Require(Type::Float3);
	vec3 v;
	vec3_set(&v, x, y, z);
	gs_effect_set_vec3(m_param, &v);
}

void Effect::Parameter::SetFloat4(float x, float y, float z, float w)
{
	Require(Type::Float4);
	vec4 v;
	vec4_set(&v, x, y, z, w);
	gs_effect_set_vec4(m_param, &v);
}

void Effect::Parameter::SetInteger(int32_t value)
{
	Require(Type::Integer);
	gs_effect_set_int(m_param, value);
}

void Effect::Parameter::SetInteger2(int32_t x, int32_t y)
{
	Require(Type::Integer2);
	const int32_t v[2] = {x, y};
	// Integer vectors go to the host as raw bytes, so the array's size must match the parameter: 8
	// bytes here, 12 and 16 in the next two.
	gs_effect_set_val(m_param, v, sizeof(v));
}

void Effect::Parameter::SetInteger3(int32_t x, int32_t y, int32_t z)
{
	Require(Type::Integer3);
	const int32_t v[3] = {x, y, z};
	gs_effect_set_val(m_param, v, sizeof(v));
}

void Effect::Parameter::SetInteger4(int32_t x, int32_t y, int32_t z, int32_t w)
{
	Require(Type::Integer4);
	const int32_t v[4] = {x, y, z, w};
	gs_effect_set_val(m_param, v, sizeof(v));
}

void Effect::Parameter::SetMatrix(const matrix4 &value)
{
	Require(Type::Matrix);
	gs_effect_set_matrix4(m_param, &value);
}

void Effect::Parameter::SetSampler(gs_samplerstate_t *sampler)
{
	// Samplers are set through the texture parameter they apply to, hence the kind required.
	Require(Type::Texture);
	gs_effect_set_next_sampler(m_param, sampler);
}

void Effect::Parameter::SetTexture(const std::shared_ptr<GS::Texture> &texture)
{
	// The kind is checked first: an empty texture given to a parameter of another kind throws
	// std::bad_cast.
	Require(Type::Texture);
	if (!texture)
		throw std::invalid_argument("texture is null");
	gs_effect_set_texture(m_param, texture->GetObject());
}

Effect::Effect(const std::string &file)
{
	char *error = nullptr;
	// Lives until the constructor is left, so when Keep destroys a refused effect and throws, that
	// still happens within this scope.
	GraphicsContext context;
	gs_effect_t *effect = gs_effect_create_from_file(file.c_str(), &error);
	Keep(effect, error);
}

Effect::Effect(FromMemoryTag, const std::string &source)
{
	if (!BracesClose(source))
		throw std::runtime_error("Effect source has unbalanced braces.");
	char *error = nullptr;
	GraphicsContext context;
	// No file name: the host caches (and never frees) every effect that has one.
	gs_effect_t *effect = gs_effect_create(source.c_str(), nullptr, &error);
	Keep(effect, error);
}

void Effect::Keep(gs_effect_t *effect, char *error)
{
	// Any error text refuses the effect, even if the host also returned one.
	if (effect && !error) {
		m_effect = effect;
		return;
	}
	// Copied before the host's buffer is freed, since the exception needs the text afterwards.
	std::string message = error ? error : "";
	bfree(error);
	// The destructor does not run for an object whose constructor throws, so the effect has to be
	// released here.
	if (effect)
		gs_effect_destroy(effect);
	throw std::runtime_error(message);
}

Effect::~Effect()
{
	if (!m_effect)
		return;
	GraphicsContext context;
	gs_effect_destroy(m_effect);
}

Effect::Parameter Effect::GetParameterByName(const std::string &name) const
{
	gs_eparam_t *param = gs_effect_get_param_by_name(m_effect, name.c_str());
	if (!param)
		throw std::invalid_argument("parameter with name not found");
	return Parameter(param);
}

} // namespace GS
