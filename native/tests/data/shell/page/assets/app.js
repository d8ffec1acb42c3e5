// The bundle that the fixture page loads.
export const greeting = "hello from the fixture bundle";
document.documentElement.dataset.greeting = greeting;
