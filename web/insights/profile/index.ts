export { ProfilePage, displayName, confirmationMatches } from "./ProfilePage";
