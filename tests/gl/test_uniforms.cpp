// The twelve setters against a real context, each value read back from the
// program with glGetUniform*.
#include "shaders.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Drives the shader uniform setters through one table: each row pairs a uniform with a call that
// sets it and the values GL must then report. The fixture loads a fresh program for each test and
// makes it current, since glUniform* calls write to the current program. The tests run the whole
// table with the right names, with an undeclared name, and with no program current, and compare
// values read back from GL. The GL error flag is shared by all of this, so it is checked or
// drained as the tests go.
const char *const uniformNames[] = {"flag", "count",   "scale",   "pair",   "triple",
                                    "quad", "matrix2", "matrix3", "matrix4"};

// Captures what loadShaders prints and drops it, to keep it out of the test output. GoogleTest
// allows one stdout capture at a time, so this must not be called while another is open.
GLuint loadUniformsProgram() {
    testing::internal::CaptureStdout();
    const GLuint program = loadShaders("tests/fixtures/uniforms.vert", "tests/fixtures/valid.frag");
    fflush(stdout);
    testing::internal::GetCapturedStdout();
    return program;
}

std::vector<float> uniformFloats(GLuint program, const char *name, size_t count) {
    // GL writes as many values as the uniform has, whatever count says, so the buffer must hold
    // the largest, a 4 x 4 matrix. Elements past a smaller uniform stay 0, and count must not
    // exceed 16.
    GLfloat values[16] = {};
    glGetUniformfv(program, glGetUniformLocation(program, name), values);
    return std::vector<float>(values, values + count);
}

std::vector<int> uniformInts(GLuint program, const char *name, size_t count) {
    GLint values[16] = {};
    glGetUniformiv(program, glGetUniformLocation(program, name), values);
    return std::vector<int>(values, values + count);
}

// Every uniform of the program, as floats, in one list.
std::vector<float> allUniforms(GLuint program) {
    std::vector<float> all;
    for (const char *name : uniformNames) {
        // Asking for 16 each time gives every uniform a slot of fixed size: scale fills one float
        // and leaves 15 zeros. Two lists can then be compared whole, and GL converts the integer
        // uniforms to float.
        const std::vector<float> values = uniformFloats(program, name, 16);
        all.insert(all.end(), values.begin(), values.end());
    }
    return all;
}

struct SetterCase {
    const char *setter;
    const char *uniform;
    void (*set)(GLuint program, const char *name);
    bool integer; // read back with glGetUniformiv
    std::vector<float> expected;
};

// In order: rows that share a uniform also show that the later set holds.
const SetterCase setterCases[] = {
    {"shaderSetBool true",
     "flag",
     [](GLuint p, const char *n) { shaderSetBool(p, n, true); },
     true,
     {1}},
    {"shaderSetBool false",
     "flag",
     [](GLuint p, const char *n) { shaderSetBool(p, n, false); },
     true,
     {0}},
    {"shaderSetInt", "count", [](GLuint p, const char *n) { shaderSetInt(p, n, -7); }, true, {-7}},
    {"shaderSetFloat",
     "scale",
     [](GLuint p, const char *n) { shaderSetFloat(p, n, 2.5f); },
     false,
     {2.5f}},
    {"shaderSetVec2",
     "pair",
     [](GLuint p, const char *n) {
         const GLfloat vector[] = {1.5f, -2.0f};
         shaderSetVec2(p, n, vector);
     },
     false,
     {1.5f, -2.0f}},
    {"shaderSet2f",
     "pair",
     [](GLuint p, const char *n) { shaderSet2f(p, n, 3.25f, 4.0f); },
     false,
     {3.25f, 4.0f}},
    {"shaderSetVec3",
     "triple",
     [](GLuint p, const char *n) {
         const Vec3 vector = {0.5f, -1.0f, 8.0f};
         shaderSetVec3(p, n, &vector);
     },
     false,
     {0.5f, -1.0f, 8.0f}},
    {"shaderSet3f",
     "triple",
     [](GLuint p, const char *n) { shaderSet3f(p, n, 6.0f, 7.0f, -9.0f); },
     false,
     {6.0f, 7.0f, -9.0f}},
    {"shaderSetVec4",
     "quad",
     [](GLuint p, const char *n) {
         const GLfloat vector[] = {1.0f, 2.0f, 3.0f, 4.0f};
         shaderSetVec4(p, n, vector);
     },
     false,
     {1.0f, 2.0f, 3.0f, 4.0f}},
    {"shaderSet4f",
     "quad",
     [](GLuint p, const char *n) { shaderSet4f(p, n, -5.0f, 0.25f, 10.0f, -0.5f); },
     false,
     {-5.0f, 0.25f, 10.0f, -0.5f}},
    {"shaderSetMat2",
     "matrix2",
     [](GLuint p, const char *n) {
         const GLfloat matrix[] = {1.0f, 2.0f, 3.0f, 4.0f};
         shaderSetMat2(p, n, matrix);
     },
     false,
     {1.0f, 2.0f, 3.0f, 4.0f}},
    {"shaderSetMat3",
     "matrix3",
     [](GLuint p, const char *n) {
         // Nine different values, so a transposed matrix would read back as 1, 4, 7, ... and fail.
         const GLfloat matrix[] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f};
         shaderSetMat3(p, n, matrix);
     },
     false,
     {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f, 9.0f}},
    // Read back column by column: floats 12 to 14, where a translation lies,
    // are the fourth column.
    {"shaderSetMat4",
     "matrix4",
     [](GLuint p, const char *n) {
         Mat4 matrix;
         for (int i = 0; i < 16; ++i) {
             matrix.m[i] = static_cast<float>(i + 1);
         }
         shaderSetMat4(p, n, &matrix);
     },
     false,
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}},
};

class ShaderSet : public testing::Test {
  protected:
    void SetUp() override {
        program = loadUniformsProgram();
        GLint linked = GL_FALSE;
        glGetProgramiv(program, GL_LINK_STATUS, &linked);
        // A fatal failure here skips the test body, but TearDown still runs and deletes the
        // program.
        ASSERT_EQ(linked, GL_TRUE);
        glUseProgram(program);
    }
    void TearDown() override {
        // A program that is current is only flagged by glDeleteProgram, so it is released first.
        glUseProgram(0);
        glDeleteProgram(program);
        // Each glGetError call returns and clears one flag; looping until none is left keeps an
        // error from reaching the next test.
        while (glGetError() != GL_NO_ERROR) {
        }
    }

    void expectUniform(const SetterCase &c) {
        const size_t count = c.expected.size();
        if (c.integer) {
            // Rows hold floats even for integer uniforms; small whole numbers such as -7 convert
            // exactly.
            const std::vector<int> expected(c.expected.begin(), c.expected.end());
            EXPECT_EQ(uniformInts(program, c.uniform, count), expected);
        } else {
            EXPECT_EQ(uniformFloats(program, c.uniform, count), c.expected);
        }
    }

    GLuint program = 0;
};

TEST_F(ShaderSet, EachSetterSetsItsUniformOnTheCurrentProgram) {
    for (const SetterCase &c : setterCases) {
        SCOPED_TRACE(c.setter);
        c.set(program, c.uniform);
        expectUniform(c);
        // Reading the error inside the loop ties it to the setter named in the trace.
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
}

TEST_F(ShaderSet, AnUndeclaredNameChangesNothingAndRaisesNoError) {
    // Puts known values in place first, so that a stray write has something to disturb.
    for (const SetterCase &c : setterCases) {
        c.set(program, c.uniform);
    }
    const std::vector<float> before = allUniforms(program);
    ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    testing::internal::CaptureStdout();
    for (const SetterCase &c : setterCases) {
        SCOPED_TRACE(c.setter);
        c.set(program, "undeclared");
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    // Pushes out buffered text, so anything a setter printed is in the capture.
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(allUniforms(program), before);
}

// With no program current the set is refused; neither the named program nor
// another one changes, and neither is made current.
TEST_F(ShaderSet, ASetWithNoProgramCurrentChangesNoProgram) {
    const GLuint other = loadUniformsProgram();
    const std::vector<float> namedBefore = allUniforms(program);
    const std::vector<float> otherBefore = allUniforms(other);
    // Undoes the glUseProgram from SetUp.
    glUseProgram(0);

    for (const SetterCase &c : setterCases) {
        c.set(program, c.uniform);
    }
    // glUniform* with no current program raises GL_INVALID_OPERATION, so errors are expected here
    // and cleared.
    while (glGetError() != GL_NO_ERROR) {
    }
    // Starts at -1 so that a query that wrote nothing could not pass for 0.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(allUniforms(program), namedBefore);
    EXPECT_EQ(allUniforms(other), otherBefore);
    glDeleteProgram(other);
}

} // namespace
