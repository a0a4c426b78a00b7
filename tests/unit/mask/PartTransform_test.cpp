#include <cmath>
#include <memory>

#include <gtest/gtest.h>

#include "mask/MaskData.h"
#include "mask/Part.h"

namespace {

using Mask::MaskData;
using Mask::Part;

// Reference maths in double precision, row-vector convention (p' = p × M, translation in
// the last row), written independently of the host's matrix functions.
struct Mat {
	double m[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

	Mat operator*(const Mat &b) const
	{
		Mat r;
		for (int i = 0; i < 4; ++i)
			for (int j = 0; j < 4; ++j) {
				r.m[i][j] = 0;
				for (int k = 0; k < 4; ++k)
					r.m[i][j] += m[i][k] * b.m[k][j];
			}
		return r;
	}
};

Mat Scale(double x, double y, double z)
{
	Mat r;
	r.m[0][0] = x;
	r.m[1][1] = y;
	r.m[2][2] = z;
	return r;
}

Mat Translate(double x, double y, double z)
{
	Mat r;
	r.m[3][0] = x;
	r.m[3][1] = y;
	r.m[3][2] = z;
	return r;
}

// Right-handed rotations: a quarter turn about Z takes x to y, about X takes y to z.
Mat RotX(double a)
{
	Mat r;
	r.m[1][1] = std::cos(a);
	r.m[1][2] = std::sin(a);
	r.m[2][1] = -std::sin(a);
	r.m[2][2] = std::cos(a);
	return r;
}

Mat RotY(double a)
{
	Mat r;
	r.m[0][0] = std::cos(a);
	r.m[0][2] = -std::sin(a);
	r.m[2][0] = std::sin(a);
	r.m[2][2] = std::cos(a);
	return r;
}

Mat RotZ(double a)
{
	Mat r;
	r.m[0][0] = std::cos(a);
	r.m[0][1] = std::sin(a);
	r.m[1][0] = -std::sin(a);
	r.m[1][1] = std::cos(a);
	return r;
}

// The quaternion's rotation is the host's own matrix (its convention is what stored masks and
// the head pose are made for), taken as a factor.
Mat HostQuat(const quat &q)
{
	matrix4 host;
	matrix4_from_quat(&host, &q);
	const vec4 *rows[4] = {&host.x, &host.y, &host.z, &host.t};
	Mat r;
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			r.m[i][j] = rows[i]->ptr[j];
	return r;
}

void ExpectNear(const matrix4 &actual, const Mat &expected, const char *what)
{
	const vec4 *rows[4] = {&actual.x, &actual.y, &actual.z, &actual.t};
	for (int i = 0; i < 4; ++i)
		for (int j = 0; j < 4; ++j)
			EXPECT_NEAR(rows[i]->ptr[j], expected.m[i][j], 1e-4) << what << " [" << i << "][" << j << "]";
}

std::shared_ptr<Part> MakePart(float px, float py, float pz, float rx, float ry, float rz, float sx, float sy,
			       float sz)
{
	auto part = std::make_shared<Part>();
	vec3_set(&part->position, px, py, pz);
	vec3_set(&part->rotation, rx, ry, rz);
	vec3_set(&part->scale, sx, sy, sz);
	return part;
}

TEST(PartTransform, LocalIsScaleThenEulerXYZThenTranslation)
{
	MaskData mask;
	auto part = MakePart(4, -5, 6, 0.3f, -0.7f, 1.1f, 2, 3, 0.5f);
	mask.AddPart("p", part);
	mask.UpdateTransforms();
	const Mat expected = Scale(2, 3, 0.5) * RotX(0.3) * RotY(-0.7) * RotZ(1.1) * Translate(4, -5, 6);
	ExpectNear(part->localMatrix, expected, "local");
	ExpectNear(part->globalMatrix, expected, "global of a root part");
	EXPECT_FALSE(part->localDirty);
	EXPECT_FALSE(part->globalDirty);
}

TEST(PartTransform, AQuaternionReplacesTheEulerAngles)
{
	MaskData mask;
	auto part = MakePart(1, 2, 3, 0.9f, 0.9f, 0.9f, 1, 2, 3);
	// Unit quaternion of 1.2 rad about the normalised axis (1, 2, 2) / 3.
	const double half = 0.6, s = std::sin(half);
	const double qx = s / 3, qy = 2 * s / 3, qz = 2 * s / 3, qw = std::cos(half);
	quat_set(&part->qrotation, float(qx), float(qy), float(qz), float(qw));
	part->useQuaternion = true;
	mask.AddPart("q", part);
	mask.UpdateTransforms();
	ExpectNear(part->localMatrix, Scale(1, 2, 3) * HostQuat(part->qrotation) * Translate(1, 2, 3), "quaternion");
}

TEST(PartTransform, GlobalIsLocalTimesTheParentsGlobalWhateverTheNameOrder)
{
	MaskData mask;
	// "a" hangs from "b", which hangs from "c": the child is visited first.
	auto c = MakePart(10, 0, 0, 0, 0, 0.5f, 1, 1, 1);
	auto b = MakePart(0, 3, 0, 0.4f, 0, 0, 2, 2, 2);
	auto a = MakePart(1, 1, 1, 0, 0.2f, 0, 1, 1, 1);
	b->parent = c;
	a->parent = b;
	mask.AddPart("a", a);
	mask.AddPart("b", b);
	mask.AddPart("c", c);
	mask.UpdateTransforms();

	const Mat lc = RotZ(0.5) * Translate(10, 0, 0);
	const Mat lb = Scale(2, 2, 2) * RotX(0.4) * Translate(0, 3, 0);
	const Mat la = RotY(0.2) * Translate(1, 1, 1);
	ExpectNear(c->globalMatrix, lc, "c");
	ExpectNear(b->globalMatrix, lb * lc, "b");
	ExpectNear(a->globalMatrix, la * lb * lc, "a");

	// The origin of "a" lands where the chain of transforms puts it.
	vec4 origin, placed;
	vec4_set(&origin, 0, 0, 0, 1);
	vec4_transform(&placed, &origin, &a->globalMatrix);
	const Mat all = la * lb * lc;
	EXPECT_NEAR(placed.x, all.m[3][0], 1e-4);
	EXPECT_NEAR(placed.y, all.m[3][1], 1e-4);
	EXPECT_NEAR(placed.z, all.m[3][2], 1e-4);
}

TEST(PartTransform, ANewPoseOnRootReachesEveryPartBelowIt)
{
	MaskData mask;
	auto root = std::make_shared<Part>();
	root->useQuaternion = true;
	auto nose = std::make_shared<Part>(root);
	nose->useQuaternion = true;
	auto hat = MakePart(0, -2, 0, 0, 0, 0, 1, 1, 1);
	hat->parent = nose;
	mask.AddPart("root", root);
	mask.AddPart("nose", nose);
	mask.AddPart("hat", hat);
	mask.UpdateTransforms();
	EXPECT_FLOAT_EQ(hat->globalMatrix.t.y, -2.0f);

	// The filter writes the face pose and marks the local matrix stale.
	vec3_set(&root->position, 5, 6, 7);
	quat_set(&root->qrotation, 0, 0, float(std::sqrt(0.5)), float(std::sqrt(0.5)));
	root->localDirty = true;
	mask.UpdateTransforms();
	const Mat lroot = HostQuat(root->qrotation) * Translate(5, 6, 7);
	ExpectNear(nose->globalMatrix, lroot, "nose");
	ExpectNear(hat->globalMatrix, Translate(0, -2, 0) * lroot, "hat");
}

TEST(PartTransform, OnlyFlaggedWorkIsRedone)
{
	MaskData mask;
	auto part = MakePart(1, 0, 0, 0, 0, 0, 1, 1, 1);
	mask.AddPart("p", part);
	mask.UpdateTransforms();

	// A change without localDirty keeps the old local matrix.
	part->position.x = 9;
	mask.UpdateTransforms();
	EXPECT_FLOAT_EQ(part->localMatrix.t.x, 1.0f);

	// An up-to-date part is left alone by UpdatePartTransform.
	part->localDirty = true;
	mask.UpdatePartTransform(part);
	EXPECT_FLOAT_EQ(part->globalMatrix.t.x, 1.0f);
	EXPECT_TRUE(part->localDirty);

	part->globalDirty = true;
	mask.UpdatePartTransform(part);
	EXPECT_FLOAT_EQ(part->localMatrix.t.x, 9.0f);
	EXPECT_FLOAT_EQ(part->globalMatrix.t.x, 9.0f);
}

TEST(PartTransform, ALoopOfParentsEnds)
{
	// The loader never builds one, but a loop set by hand must not hang the update.
	MaskData mask;
	auto a = MakePart(1, 0, 0, 0, 0, 0, 1, 1, 1);
	auto b = MakePart(0, 1, 0, 0, 0, 0, 1, 1, 1);
	a->parent = b;
	b->parent = a;
	mask.AddPart("a", a);
	mask.AddPart("b", b);
	mask.UpdateTransforms();
	EXPECT_FALSE(a->globalDirty);
	EXPECT_FALSE(b->globalDirty);
	a->parent.reset(); // let the pair go
}

} // namespace
