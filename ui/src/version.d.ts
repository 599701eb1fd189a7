// The application's version, put in by the build from the project's CMakeLists.txt.
declare const __APP_VERSION__: string;
