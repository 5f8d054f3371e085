// The suite runs in parallel workers beside the native builds: on a loaded
// machine a state that takes 600 ms alone can take three times that. The
// waits end as soon as their condition holds, so a longer bound costs a
// passing test nothing.
import { configure } from "@testing-library/dom";

configure({ asyncUtilTimeout: 5000 });
