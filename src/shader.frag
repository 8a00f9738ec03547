#version 330 core
// Lights the icosahedron one flat face at a time: the normal comes from the
// screen-space derivatives of the world position, which are the same all over
// a plane, and the light and viewer directions are taken at the face's centre,
// so each face gets one shade of the object colour.

in vec3 worldPosition;
flat in vec3 faceCentre;

uniform vec3 objectColor;
uniform vec3 lightColor;
uniform vec3 lightPos;
uniform vec3 viewPos;

out vec4 fragmentColor;

const float ambientStrength = 0.25;
const float diffuseStrength = 0.9;
const float specularStrength = 0.4;
const float shininess = 32.0;

void main() {
    vec3 normal = normalize(cross(dFdx(worldPosition), dFdy(worldPosition)));
    vec3 toLight = normalize(lightPos - faceCentre);
    vec3 toViewer = normalize(viewPos - faceCentre);

    float diffuse = max(dot(normal, toLight), 0.0);
    float specular = pow(max(dot(toViewer, reflect(-toLight, normal)), 0.0), shininess);
    // Capping the sum rather than the colour keeps every shade in the object
    // colour's hue: no channel saturates on its own.
    float light = min(ambientStrength + diffuseStrength * diffuse + specularStrength * specular, 1.0);
    fragmentColor = vec4(light * lightColor * objectColor, 1.0);
}
