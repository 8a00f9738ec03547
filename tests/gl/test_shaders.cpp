// loadShaders against a real context. The expected console is put together
// from the fixture sizes and from the logs the driver itself gives for the
// same sources, so the whole standard output is compared to the byte.
#include "child_process.h"
#include "exit_statuses.h"
#include "shaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

const char *const validVertex = "tests/fixtures/valid.vert";
const char *const validFragment = "tests/fixtures/valid.frag";
const char *const syntaxErrorVertex = "tests/fixtures/syntax_error.vert";
const char *const noMainFragment = "tests/fixtures/no_main.frag";

// In a fresh copy started by runFreshCopy, loads the shaders the environment
// names before main runs, so before any context or test output exists; the
// copy ends there, since without a context loadShaders cannot return.
const bool freshCopyLoadsShaders = [] {
    const char *vertex = getenv("KORVALE_TEST_VERTEX");
    const char *fragment = getenv("KORVALE_TEST_FRAGMENT");
    if (vertex == nullptr || fragment == nullptr) {
        return false;
    }
    loadShaders(vertex, fragment);
    fflush(stdout);
    _exit(100);
}();

std::string fileText(const char *path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string lengthLine(const char *path) {
    return "File length: " + std::to_string(std::filesystem::file_size(path)) + "\n";
}

// The log as the console shows it: nothing, or the text and a line break.
std::string logLine(const std::string &log) {
    return log.empty() ? "" : log + "\n";
}

// The info log of a shader or a program as the driver gives it. The program's
// query functions have the same types as the shader's ones.
std::string infoLog(GLuint object, PFNGLGETSHADERIVPROC getParameter,
                    PFNGLGETSHADERINFOLOGPROC getInfoLog) {
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? length : 1, '\0');
    getInfoLog(object, length, nullptr, log.data());
    return log.c_str();
}

std::string shaderLog(GLuint shader) {
    return infoLog(shader, glGetShaderiv, glGetShaderInfoLog);
}

std::string programLog(GLuint program) {
    return infoLog(program, glGetProgramiv, glGetProgramInfoLog);
}

GLuint compileShader(GLenum type, const std::string &source) {
    const GLuint shader = glCreateShader(type);
    const char *text = source.c_str();
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    return shader;
}

// What the driver logs for this source file, compiled here on its own.
std::string driverShaderLog(GLenum type, const char *path) {
    const GLuint shader = compileShader(type, fileText(path));
    const std::string log = shaderLog(shader);
    glDeleteShader(shader);
    return log;
}

// A linked program made without loadShaders, to be current around the calls.
GLuint linkValidProgram() {
    const GLuint vertex = compileShader(GL_VERTEX_SHADER, fileText(validVertex));
    const GLuint fragment = compileShader(GL_FRAGMENT_SHADER, fileText(validFragment));
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertex);
    glAttachShader(program, fragment);
    glLinkProgram(program);
    glDeleteShader(vertex);
    glDeleteShader(fragment);
    return program;
}

GLint programParameter(GLuint program, GLenum parameter) {
    GLint value = -1;
    glGetProgramiv(program, parameter, &value);
    return value;
}

// Shader objects alive (or flagged for deletion but still attached) among the
// first names; shaders and programs share one name space.
int shaderObjectCount() {
    int count = 0;
    for (GLuint name = 1; name < 4096; ++name) {
        count += glIsShader(name) ? 1 : 0;
    }
    return count;
}

GLuint loadShadersCapturingStdout(const char *vertexPath, const char *fragmentPath,
                                  std::string *out) {
    testing::internal::CaptureStdout();
    const GLuint program = loadShaders(vertexPath, fragmentPath);
    fflush(stdout); // puts buffers; the capture reads the file descriptor
    *out = testing::internal::GetCapturedStdout();
    return program;
}

TEST(LoadShaders, PrintsProgressAndLogsAndReturnsAProgramWithNoShaderLeft) {
    struct Case {
        const char *name;
        const char *vertex;
        const char *fragment;
        bool vertexLog; // whether the driver has a log for it
        bool programLog;
        bool linked;
    };
    const Case cases[] = {
        {"valid pair", validVertex, validFragment, false, false, true},
        {"vertex syntax error", syntaxErrorVertex, validFragment, true, true, false},
        {"fragment without main", validVertex, noMainFragment, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const GLuint current = linkValidProgram();
        glUseProgram(current);
        const int shadersBefore = shaderObjectCount();

        std::string out;
        const GLuint program = loadShadersCapturingStdout(c.vertex, c.fragment, &out);

        EXPECT_EQ(shaderObjectCount(), shadersBefore);
        EXPECT_EQ(programParameter(program, GL_ATTACHED_SHADERS), 0);
        EXPECT_EQ(programParameter(program, GL_LINK_STATUS), c.linked ? GL_TRUE : GL_FALSE);
        GLint nowCurrent = 0;
        glGetIntegerv(GL_CURRENT_PROGRAM, &nowCurrent);
        EXPECT_EQ(static_cast<GLuint>(nowCurrent), current);

        const std::string vertexLog = driverShaderLog(GL_VERTEX_SHADER, c.vertex);
        const std::string fragmentLog = driverShaderLog(GL_FRAGMENT_SHADER, c.fragment);
        const std::string linkLog = programLog(program);
        EXPECT_EQ(vertexLog.empty(), !c.vertexLog) << vertexLog;
        EXPECT_TRUE(fragmentLog.empty()) << fragmentLog;
        EXPECT_EQ(linkLog.empty(), !c.programLog) << linkLog;
        EXPECT_EQ(out, lengthLine(c.vertex) + lengthLine(c.fragment) +
                           "Compiling vertex shader...\n" + logLine(vertexLog) +
                           "Compiling fragment shader...\n" + logLine(fragmentLog) +
                           "Linking program\n" + logLine(linkLog));

        glUseProgram(0);
        glDeleteProgram(program);
        glDeleteProgram(current);
    }
}

TEST(LoadShaders, GivesANewProgramOnEveryCall) {
    std::string out;
    const GLuint first = loadShadersCapturingStdout(validVertex, validFragment, &out);
    const GLuint second = loadShadersCapturingStdout(validVertex, validFragment, &out);
    EXPECT_NE(first, second);
    EXPECT_EQ(programParameter(first, GL_LINK_STATUS), GL_TRUE);
    EXPECT_EQ(programParameter(second, GL_LINK_STATUS), GL_TRUE);
    glDeleteProgram(first);
    glDeleteProgram(second);
}

// Stand-ins for the driver's log queries: every log is one character long,
// its NUL alone. Mesa never reports such a log, so GLEW's entry points, which
// are function pointers, are pointed at these for one test.
void GLAPIENTRY getNulOnlyLogLength(GLuint, GLenum parameter, GLint *value) {
    ASSERT_EQ(parameter, static_cast<GLenum>(GL_INFO_LOG_LENGTH));
    *value = 1;
}

void GLAPIENTRY getNulOnlyLog(GLuint, GLsizei size, GLsizei *, GLchar *log) {
    ASSERT_EQ(size, 1);
    log[0] = '\0';
}

TEST(LoadShaders, PrintsALogOfOnlyItsNulAsAnEmptyLine) {
    const PFNGLGETSHADERIVPROC getShaderiv = glGetShaderiv;
    const PFNGLGETSHADERINFOLOGPROC getShaderInfoLog = glGetShaderInfoLog;
    const PFNGLGETPROGRAMIVPROC getProgramiv = glGetProgramiv;
    const PFNGLGETPROGRAMINFOLOGPROC getProgramInfoLog = glGetProgramInfoLog;
    glGetShaderiv = getNulOnlyLogLength;
    glGetShaderInfoLog = getNulOnlyLog;
    glGetProgramiv = getNulOnlyLogLength;
    glGetProgramInfoLog = getNulOnlyLog;
    std::string out;
    const GLuint program = loadShadersCapturingStdout(validVertex, validFragment, &out);
    glGetShaderiv = getShaderiv;
    glGetShaderInfoLog = getShaderInfoLog;
    glGetProgramiv = getProgramiv;
    glGetProgramInfoLog = getProgramInfoLog;

    EXPECT_EQ(out, lengthLine(validVertex) + lengthLine(validFragment) +
                       "Compiling vertex shader...\n\nCompiling fragment shader...\n\n"
                       "Linking program\n\n");
    glDeleteProgram(program);
}

// The missing file ends the process before any GL call, so a fresh copy of
// this binary with no context can run it.
TEST(LoadShaders, EndsBeforeCompilingWhenTheFragmentFileIsMissing) {
    const std::string missing = "tests/fixtures/missing.frag";
    const ChildOutcome outcome = runFreshCopy(
        {std::string("KORVALE_TEST_VERTEX=") + validVertex, "KORVALE_TEST_FRAGMENT=" + missing});
    EXPECT_EQ(outcome.signal, 0);
    EXPECT_EQ(outcome.status, expectedOpenFailed);
    EXPECT_EQ(outcome.out, lengthLine(validVertex));
    EXPECT_EQ(outcome.err, "Failed open file, [" + missing + "].\n");
}

} // namespace
