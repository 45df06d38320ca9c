#pragma once

struct GLFWwindow;

// When the window's input happened. Events are polled once a frame, so at a few frames per second the poll's
// time says little about when a click was made: mouse buttons take the times the X server gave them.

// Runs the window's event callbacks; while they run, the two functions below tell their events' times.
void inputPollEvents(GLFWwindow* window);
// When the last poll began: the UI's frame starts there, as it holds the input up to then.
double inputPollTime();
// The time, on glfwGetTime's clock, of the mouse button event being handled; each call takes the next one.
double inputButtonTime();
// The time of another event being handled: that of the next button event, or now when none follows.
double inputEventTime();
