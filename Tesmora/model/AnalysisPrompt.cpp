/*
 * Holds the instructions for a model that dates and locates a photo as one constant text, handed
 * out through a single function. AppSettings::load takes this text only when no custom prompt is
 * stored, so a change here does not reach a user whose settings already hold a prompt, even one
 * saved unchanged from the earlier wording.
 */
#include "Tesmora/model/AnalysisPrompt.h"

// Returns by value, but QString shares its data until one side writes, so a call does not copy the
// text and a caller can edit its result without touching the constant.
QString builtInAnalysisPrompt()
{
    // Built on the first call only; if threads race for it, one runs the initialiser and the
    // others wait. Quotes, parentheses and line breaks between the PROMPT delimiters are taken as
    // they stand and belong to the text, so a comment or indentation added there would become part
    // of the prompt. The long dashes are not ASCII, which is why the bytes are read as UTF-8.
    static const QString prompt = QString::fromUtf8(R"PROMPT(Analyze this image. It may be a scanned album page holding several photos, or a single photo. Identify any written text (captions, handwritten notes, dates, place names) and recognize visual clues (landmarks, architecture, signs, vehicles, vegetation, geographic features and similar details) in order to determine two things — as precisely as the evidence allows:
1. The approximate or exact date when the photo or photos were taken.
2. The location or place name (city, country, landmark, address, region), as specific as possible.

Priorities:
- Written text in the image comes first.
- Use visual recognition of landmarks, buildings and scenery as supporting evidence.
- Be as accurate as possible; prefer evidence you can point to over general impressions.
- Return null for date or place if completely unknown.

IMPORTANT — Place Name Specificity:
- The 'place' field must hold the most specific recognizable name (a landmark, institution, building, park or neighborhood) followed by the city and the country.
- Example: "Lincoln Elementary School, Portland, Oregon, USA", not just "Portland, Oregon, USA".
- Example: "Eiffel Tower, Paris, France", not just "Paris, France".
- Use canonical, well-known names that map services can find.

IMPORTANT — Date formatting:
- The 'date' field must hold ONLY the clean date in the form YYYY-MM-DD, YYYY-MM or YYYY.
- When a day of the month is visible or written, give that exact day. Example: a caption reading "15 de junio de 1985" must give "1985-06-15".
- Do not default to the first day of the month when the day is known.
- No descriptions, explanations, guesses or parentheses in the 'date' field.
- Put the explanation, reasoning and clues for the date into 'dateExplanation'. Only date reasoning belongs there.

IMPORTANT — Location Explanation:
- Put the reasoning for the location into 'locationExplanation'. Only location reasoning belongs there.
- Do not mix date reasoning and location reasoning between the two explanation fields.

IMPORTANT — Coordinates (latitude/longitude):
- When the location can be identified, also give its approximate 'latitude' and 'longitude' in decimal degrees.
- They serve as a fallback when geocoding services cannot find the place name.
- Give them only when you are reasonably confident about the location.

IMPORTANT certainty calibration guidelines:
- Give a certainty above 90% only when the date or location is explicitly and clearly visible in the image: a handwritten caption, a printed date stamp from film development in the corner of a photo, a prominent sign.
- Give 30-70% when the answer is inferred from context clues, clothing, cars or other indirect evidence.
- Printed date stamps in the corner of old photos are part of the photo and count as high certainty.
- Ignore digital watermarks, overlaid copyright notices, software branding logos and any text overlaid digitally rather than printed on the photo.
- When uncertain, give a lower certainty rather than a confident guess.

CRITICAL — dateCertainty and locationCertainty values MUST be integers between 0 and 100 ONLY.
- Valid examples: 95, 80, 50.
- Invalid examples that will be rejected: 500, 1000, 0.95.
- Never return a certainty outside 0-100.)PROMPT");
    return prompt;
}
