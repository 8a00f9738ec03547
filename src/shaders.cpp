#include "shaders.h"

#include "textfiles.h"

#include <cstdio>
#include <cstdlib>

// Prints the info log of a shader or of the program, when the driver has one.
// The program's query functions have the same types as the shader's ones.
static void printInfoLog(GLuint object, PFNGLGETSHADERIVPROC getParameter,
                         PFNGLGETSHADERINFOLOGPROC getInfoLog) {
    // NOTE: starts at 0 so a query that delivers nothing counts as no log.
    GLint length = 0;
    getParameter(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 0) {
        return;
    }
    const size_t size = static_cast<size_t>(length);
    char *log = static_cast<char *>(malloc(size + 1));
    if (log == nullptr) {
        return; // a log that cannot be held is skipped; the build goes on
    }
    // The driver writes at most length bytes, its NUL included; the two NULs
    // keep puts inside the block even if it writes fewer or none.
    log[0] = '\0';
    log[size] = '\0';
    getInfoLog(object, length, nullptr, log);
    puts(log);
    free(log);
}

static void compileShader(GLuint shader, const char *text) {
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    printInfoLog(shader, glGetShaderiv, glGetShaderInfoLog);
}

// Both files are read before any GL object exists, so an unreadable file ends
// the process with nothing created. The compile and link results are left to
// the logs: the program comes back whatever they say.
GLuint loadShaders(const char *vertexPath, const char *fragmentPath) {
    char *vertexText = readTextFile(vertexPath);
    char *fragmentText = readTextFile(fragmentPath);
    const GLuint vertexShader = glCreateShader(GL_VERTEX_SHADER);
    const GLuint fragmentShader = glCreateShader(GL_FRAGMENT_SHADER);

    puts("Compiling vertex shader...");
    compileShader(vertexShader, vertexText);
    puts("Compiling fragment shader...");
    compileShader(fragmentShader, fragmentText);

    puts("Linking program");
    const GLuint program = glCreateProgram();
    glAttachShader(program, vertexShader);
    glAttachShader(program, fragmentShader);
    glLinkProgram(program);
    printInfoLog(program, glGetProgramiv, glGetProgramInfoLog);

    free(vertexText);
    free(fragmentText);
    // Detached first, so that deleting destroys the shaders at once; the
    // linked program keeps its executable.
    glDetachShader(program, vertexShader);
    glDetachShader(program, fragmentShader);
    glDeleteShader(vertexShader);
    glDeleteShader(fragmentShader);
    return program;
}

// NOTE: the location is looked up on every call and never cached: a cache
// would outlive a relink or a deleted program, and the scene sets only six
// uniforms a frame. Values go to the current program; none is made current.

void shaderSetBool(GLuint program, const char *name, bool value) {
    glUniform1i(glGetUniformLocation(program, name), value ? 1 : 0);
}

void shaderSetInt(GLuint program, const char *name, GLint value) {
    glUniform1i(glGetUniformLocation(program, name), value);
}

void shaderSetFloat(GLuint program, const char *name, GLfloat value) {
    glUniform1f(glGetUniformLocation(program, name), value);
}

void shaderSetVec2(GLuint program, const char *name, const GLfloat *vector) {
    glUniform2fv(glGetUniformLocation(program, name), 1, vector);
}

void shaderSet2f(GLuint program, const char *name, GLfloat x, GLfloat y) {
    glUniform2f(glGetUniformLocation(program, name), x, y);
}

// Vec3 is three consecutive floats x, y, z.
void shaderSetVec3(GLuint program, const char *name, const Vec3 *vector) {
    glUniform3fv(glGetUniformLocation(program, name), 1, &vector->x);
}

void shaderSet3f(GLuint program, const char *name, GLfloat x, GLfloat y, GLfloat z) {
    glUniform3f(glGetUniformLocation(program, name), x, y, z);
}

void shaderSetVec4(GLuint program, const char *name, const GLfloat *vector) {
    glUniform4fv(glGetUniformLocation(program, name), 1, vector);
}

void shaderSet4f(GLuint program, const char *name, GLfloat x, GLfloat y, GLfloat z, GLfloat w) {
    glUniform4f(glGetUniformLocation(program, name), x, y, z, w);
}

void shaderSetMat2(GLuint program, const char *name, const GLfloat *matrix) {
    glUniformMatrix2fv(glGetUniformLocation(program, name), 1, GL_FALSE, matrix);
}

void shaderSetMat3(GLuint program, const char *name, const GLfloat *matrix) {
    glUniformMatrix3fv(glGetUniformLocation(program, name), 1, GL_FALSE, matrix);
}

// Mat4 is column-major, as GL takes it: no transpose.
void shaderSetMat4(GLuint program, const char *name, const Mat4 *matrix) {
    glUniformMatrix4fv(glGetUniformLocation(program, name), 1, GL_FALSE, matrix->m);
}
