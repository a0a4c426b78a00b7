#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <graphics/graphics.h>
#include <graphics/matrix4.h>

namespace GS {

class Texture;

// Owns a compiled host effect.
class Effect {
public:
	// A handle to one parameter of an effect, valid while the effect lives. The setters are
	// called while the effect draws, inside the graphics context, and do not enter it.
	class Parameter {
	public:
		// Stored by materials: the values must not change.
		enum class Type : uint8_t {
			Unknown = 0,
			Boolean = 1,
			Float = 2,
			Float2 = 3,
			Float3 = 4,
			Float4 = 5,
			Integer = 6,
			Integer2 = 7,
			Integer3 = 8,
			Integer4 = 9,
			Matrix = 10,
			Texture = 12,
		};

		// Throws std::invalid_argument ("param is null") for a null parameter.
		explicit Parameter(gs_eparam_t *param);

		Type GetType() const;
		const char *GetName() const { return m_info.name; }
		gs_eparam_t *GetObject() const { return m_param; }

		// Each setter throws std::bad_cast, without touching the host, when the parameter
		// is of another kind.
		void SetFloat(float value);
		void SetFloat2(float x, float y);
		void SetFloat3(float x, float y, float z);
		void SetFloat4(float x, float y, float z, float w);
		void SetInteger(int32_t value);
		void SetInteger2(int32_t x, int32_t y);
		void SetInteger3(int32_t x, int32_t y, int32_t z);
		void SetInteger4(int32_t x, int32_t y, int32_t z, int32_t w);
		void SetMatrix(const matrix4 &value);
		void SetSampler(gs_samplerstate_t *sampler);
		// Also throws std::invalid_argument for an empty texture.
		void SetTexture(const std::shared_ptr<GS::Texture> &texture);

	private:
		void Require(Type type) const;

		gs_eparam_t *m_param;
		gs_effect_param_info m_info{};
	};

	struct FromMemoryTag {};
	static constexpr FromMemoryTag FromMemory{};

	// Compiles an effect file. The host keeps effects made from files for the life of the
	// graphics system, so this is for the module's own effect files. Throws
	// std::runtime_error with the compiler's text (empty when it gave none).
	explicit Effect(const std::string &file);
	// Compiles effect source held in memory; the effect is freed with this object. Throws
	// as above.
	Effect(FromMemoryTag, const std::string &source);
	virtual ~Effect();

	Effect(const Effect &) = delete;
	Effect &operator=(const Effect &) = delete;

	gs_effect_t *GetObject() const { return m_effect; }

	// Throws std::invalid_argument ("parameter with name not found") when the effect
	// declares no such parameter.
	Parameter GetParameterByName(const std::string &name) const;

private:
	void Keep(gs_effect_t *effect, char *error);

	gs_effect_t *m_effect = nullptr;
};

} // namespace GS
