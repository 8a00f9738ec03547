/* Preloaded into korvale to make the GL loader fail as it would on a driver
   without the entry points: glewInit reports that no GL version was found. */
#include <GL/glew.h>

GLenum GLEWAPIENTRY glewInit(void) {
    return GLEW_ERROR_NO_GL_VERSION;
}
