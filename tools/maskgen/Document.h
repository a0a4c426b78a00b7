// One mask document being built: its header, parts and resources, and the pieces most masks
// share (lights, the head occluder, lit and unlit materials, looping animations).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Json.h"
#include "Payload.h"

namespace MaskGen {

class Part {
public:
	explicit Part(const std::string &parent = "root")
	{
		if (!parent.empty())
			m_json.Set("parent", parent);
	}
	Part &At(double x, double y, double z)
	{
		m_json.Set("position", Vec3(x, y, z));
		return *this;
	}
	// Euler angles in radians, about x, then y, then z.
	Part &Turned(double x, double y, double z)
	{
		m_json.Set("rotation", Vec3(x, y, z));
		return *this;
	}
	// A quaternion rotation: animation channels can then turn the part.
	Part &Quaternion(double x, double y, double z, double w)
	{
		m_json.Set("qrotation", Vec4(x, y, z, w));
		return *this;
	}
	Part &Scaled(double x, double y, double z)
	{
		m_json.Set("scale", Vec3(x, y, z));
		return *this;
	}
	Part &Scaled(double s) { return Scaled(s, s, s); }
	// Adds a resource drawn (or updated) at the part, in order.
	Part &Draw(const std::string &resource)
	{
		m_resources.push_back(resource);
		return *this;
	}
	Json Build() const
	{
		Json json = m_json;
		if (m_resources.size() == 1)
			json.Set("resource", m_resources[0]);
		if (m_resources.size() > 1) {
			Json list;
			for (size_t i = 0; i < m_resources.size(); ++i)
				list.Set(std::string(1, char('a' + i)), m_resources[i]);
			json.Set("resources", list);
		}
		return json;
	}

private:
	Json m_json;
	std::vector<std::string> m_resources;
};

class Document {
public:
	Document(const std::string &name, const std::string &description)
	{
		m_header.Set("name", name).Set("description", description).Set("author", "Morvane");
		m_header.Set("website", "");
	}

	void AddPart(const std::string &name, const Part &part) { m_parts.Set(name, part.Build()); }
	void AddResource(const std::string &name, Json resource) { m_resources.Set(name, std::move(resource)); }

	// A model of `mesh` in `material`.
	void AddModel(const std::string &name, const std::string &mesh, const std::string &material)
	{
		AddResource(name, Json().Set("type", "model").Set("mesh", mesh).Set("material", material));
	}

	// A material of `effect` showing `image`; lit materials use "effectPhong".
	static Json Material(const std::string &effect, const std::string &image, bool opaque = true,
			     const std::string &culling = "back")
	{
		Json material;
		material.Set("type", "material").Set("effect", effect);
		if (culling != "back")
			material.Set("culling", culling);
		if (!opaque)
			material.Set("opaque", false);
		material.Set("parameters", Json().Set("image", Json().Set("type", "texture").Set("value", image)));
		return material;
	}

	// A channel of a looping keyframe animation: `values` (one a frame) drive the `type` of
	// `part` and play again from the start; before the first frame the part keeps the first.
	static Json LoopingChannel(const std::string &part, const std::string &type, const std::vector<float> &values)
	{
		return Json()
			.Set("name", part)
			.Set("type", type)
			.Set("pre-state", "constant")
			.Set("post-state", "repeat")
			.Set("values", Floats(values));
	}

	// A keyframe animation resource of `duration` seconds at 30 frames a second.
	static Json Animation(double duration, Json channels)
	{
		return Json().Set("type", "animation").Set("duration", duration).Set("fps", 30.0).Set("channels", std::move(channels));
	}

	// The head as a depth-only occluder: what passes behind the head is hidden by it.
	void AddHeadOccluder()
	{
		AddResource("occluderMaterial",
			    Json().Set("type", "material").Set("effect", "effectDefault").Set("depth-only", true));
		AddModel("occluderModel", "meshHead", "occluderMaterial");
		AddPart("occluder", Part("root").Draw("occluderModel"));
	}

	static Json DirectionalLight(Json direction, Json ambient, Json diffuse, Json specular)
	{
		return Json()
			.Set("type", "light")
			.Set("light-type", "directional")
			.Set("direction", std::move(direction))
			.Set("up", Vec3(0, -1, 0))
			.Set("ambient", std::move(ambient))
			.Set("diffuse", std::move(diffuse))
			.Set("specular", std::move(specular));
	}

	static Json PointLight(Json position, double att1, Json ambient, Json diffuse, Json specular)
	{
		return Json()
			.Set("type", "light")
			.Set("light-type", "point")
			.Set("position", std::move(position))
			.Set("att0", 1.0)
			.Set("att1", att1)
			.Set("att2", 0.0)
			.Set("ambient", std::move(ambient))
			.Set("diffuse", std::move(diffuse))
			.Set("specular", std::move(specular));
	}

	// A key light from the upper left in front ("light0") and a soft fill from the right
	// ("light1"), both on "world": they follow the face but not its turn, as studio lights do.
	void AddStudioLights(double key = 0.85, double ambient = 0.32, double shine = 0.9)
	{
		AddResource("light0", DirectionalLight(Vec3(0.45, 0.65, -0.6), Vec3(ambient, ambient, ambient),
						       Vec3(key, key, key), Vec3(shine, shine, shine)));
		AddResource("light1", PointLight(Vec3(9, -4, 14), 0.02, Vec3(0, 0, 0), Vec3(0.25, 0.25, 0.28),
						 Vec3(shine * 0.55, shine * 0.55, shine * 0.55)));
		AddPart("lights", Part("world").Draw("light0").Draw("light1"));
	}

	std::string Dump() const
	{
		Json doc = m_header;
		doc.Set("parts", m_parts).Set("resources", m_resources);
		return doc.Dump();
	}

private:
	Json m_header;
	Json m_parts;
	Json m_resources;
};

} // namespace MaskGen
