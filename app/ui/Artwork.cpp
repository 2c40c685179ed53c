/*
 * Draws each picture of the installation in code, with the header's palette, into ARGB images that
 * start transparent or, for the splash, an opaque RGB image. The shape helpers in the anonymous
 * namespace measure everything as fractions of their area's width and expect a square area, so one
 * headset, speaker, slider, microphone or gear drawing serves any size. Each make function creates
 * a blank image, draws into it through its own Graphics and returns it; drawLogo is shared by the
 * app icon, both logo masks and the splash. makeAllPictures pairs each result with its path under
 * the application folder, nine of them left buttons from three pages by three states.
 */
#include "Artwork.h"

#include "CjkTypeface.h"

namespace vel::ui::artwork
{

namespace
{
using juce::Colour;
using juce::Graphics;
using juce::Image;
using juce::Path;
using juce::PathStrokeType;
using juce::Rectangle;

constexpr float pi = juce::MathConstants<float>::pi;

Image blank (int width, int height)
{
    // The last argument clears the pixels to transparent black, so whatever a maker does not paint
    // stays see-through.
    return Image (Image::ARGB, width, height, true);
}

juce::Font brandFont (float height, bool bold)
{
    // Text uses the typeface CjkTypeface::get returns for this weight, scaled to the asked height;
    // when it returns none, the framework's default font in bold or plain is used.
    if (auto typeface = CjkTypeface::get (bold))
        return juce::Font (typeface).withHeight (height);
    return juce::Font (height, bold ? juce::Font::bold : juce::Font::plain);
}

// A soft shadow: a few widening, fading copies of the shape beneath it.
void drawSoftShadow (Graphics& g, Rectangle<float> box, float corner, float offsetY)
{
    // Four layers, widest first: layer 4 grows the box by 6 pixels and layer 1 by 1.5, each at 5%
    // black, so the band nearest the shape, under all four, ends near 19% dark while the outer rim
    // gets only 5%. The corner grows with the box so the outlines stay concentric.
    for (int layer = 4; layer >= 1; --layer)
    {
        const auto grow = (float) layer * 1.5f;
        g.setColour (juce::Colours::black.withAlpha (0.05f));
        g.fillRoundedRectangle (box.translated (0.0f, offsetY).expanded (grow), corner + grow);
    }
}

// The headset: headband, two ear cups and the microphone boom, inside a square area.
void drawHeadset (Graphics& g, Rectangle<float> area, Colour colour)
{
    // Only the width sets the scale and the area's height is never read, so callers pass a square.
    const auto s = area.getWidth();
    const auto cx = area.getCentreX();
    const auto top = area.getY();

    Path band;
    // Angles run clockwise from twelve o'clock, so the arc from -2.05 to 2.05 radians (about 117
    // degrees each way) covers the top and comes down past the sides toward the cups. Its centre
    // at 0.55 s and vertical radius 0.40 s put the crown 0.15 s below the top.
    band.addCentredArc (cx, top + 0.55f * s, 0.36f * s, 0.40f * s, 0.0f, -2.05f, 2.05f, true);
    g.setColour (colour);
    g.strokePath (band, PathStrokeType (0.085f * s, PathStrokeType::curved, PathStrokeType::rounded));

    const auto cupWidth = 0.19f * s;
    const auto cupHeight = 0.32f * s;
    // side is -1 then 1: the cups sit 0.34 s left and right of centre, each 0.19 s wide and
    // reaching from 0.52 s to 0.84 s down, under the band's ends.
    for (auto side : {-1.0f, 1.0f})
    {
        const auto cupCentreX = cx + side * 0.34f * s;
        g.fillRoundedRectangle (cupCentreX - cupWidth / 2, top + 0.52f * s, cupWidth, cupHeight, 0.07f * s);
    }

    Path boom;
    // The boom starts low on the left cup at 0.80 s, bends down through the control point and ends
    // near the centre at 0.94 s, where the small ellipse drawn after it sits.
    boom.startNewSubPath (cx - 0.30f * s, top + 0.80f * s);
    boom.quadraticTo (cx - 0.26f * s, top + 0.97f * s, cx - 0.02f * s, top + 0.94f * s);
    g.strokePath (boom, PathStrokeType (0.05f * s, PathStrokeType::curved, PathStrokeType::rounded));
    g.fillEllipse (cx - 0.06f * s, top + 0.89f * s, 0.11f * s, 0.10f * s);
}

void drawSpeaker (Graphics& g, Rectangle<float> area, Colour colour)
{
    const auto s = area.getWidth();
    const auto x = area.getX();
    const auto y = area.getY();

    // A closed polygon: the box from 0.10 to 0.28 s, then the cone widening to span 0.18 to 0.82 s
    // at 0.50 s.
    Path body;
    body.startNewSubPath (x + 0.10f * s, y + 0.38f * s);
    body.lineTo (x + 0.28f * s, y + 0.38f * s);
    body.lineTo (x + 0.50f * s, y + 0.18f * s);
    body.lineTo (x + 0.50f * s, y + 0.82f * s);
    body.lineTo (x + 0.28f * s, y + 0.62f * s);
    body.lineTo (x + 0.10f * s, y + 0.62f * s);
    body.closeSubPath();
    g.setColour (colour);
    g.fillPath (body, juce::AffineTransform());
    // Stroking the filled shape in the same colour with round joins softens its corners and
    // thickens it by half the stroke.
    g.strokePath (body, PathStrokeType (0.04f * s, PathStrokeType::curved, PathStrokeType::rounded));

    // Both arcs centre just right of the cone and run from 0.85 to pi - 0.85 radians clockwise
    // from twelve o'clock, symmetric about three o'clock, so they open to the right; their radii
    // are 0.16 and 0.30 s.
    for (auto radius : {0.16f, 0.30f})
    {
        Path wave;
        wave.addCentredArc (x + 0.52f * s, y + 0.50f * s, radius * s, radius * s, 0.0f, 0.85f, pi - 0.85f, true);
        g.strokePath (wave, PathStrokeType (0.065f * s, PathStrokeType::curved, PathStrokeType::rounded));
    }
}

void drawSliders (Graphics& g, Rectangle<float> area, Colour colour, Colour knob)
{
    const auto s = area.getWidth();
    // Three tracks at 22%, 50% and 78% of the width, each with its knob at a different height:
    // 62%, 32% and 52% down.
    const float xs[] = {0.22f, 0.50f, 0.78f};
    const float knobs[] = {0.62f, 0.32f, 0.52f};

    for (int i = 0; i < 3; ++i)
    {
        const auto x = area.getX() + xs[i] * s;
        g.setColour (colour);
        g.drawLine (x, area.getY() + 0.14f * s, x, area.getY() + 0.86f * s, 0.07f * s);
        const auto knobY = area.getY() + knobs[i] * s;
        // Each knob is a 0.22 by 0.14 s block in the track colour with a thinner bar in the knob
        // colour across it; makeLeftButton passes accent for the pressed state, where the glyph
        // itself turns white.
        g.fillRoundedRectangle (x - 0.11f * s, knobY - 0.07f * s, 0.22f * s, 0.14f * s, 0.05f * s);
        g.setColour (knob);
        g.fillRoundedRectangle (x - 0.06f * s, knobY - 0.025f * s, 0.12f * s, 0.05f * s, 0.02f * s);
    }
}

void drawMicrophone (Graphics& g, Rectangle<float> area, Colour colour)
{
    const auto s = area.getWidth();
    const auto cx = area.getCentreX();
    const auto y = area.getY();

    g.setColour (colour);
    // The corner radius of 0.14 s is half of the 0.28 s width, so the capsule's top and bottom are
    // fully round.
    g.fillRoundedRectangle (cx - 0.14f * s, y + 0.10f * s, 0.28f * s, 0.46f * s, 0.14f * s);

    Path holder;
    // From pi/2 to 3pi/2 clockwise from twelve o'clock runs from three through six to nine
    // o'clock: a U under the capsule, centred at 0.40 s.
    holder.addCentredArc (cx, y + 0.40f * s, 0.25f * s, 0.25f * s, 0.0f, pi * 0.5f, pi * 1.5f, true);
    g.strokePath (holder, PathStrokeType (0.06f * s, PathStrokeType::curved, PathStrokeType::rounded));
    // Then the stem below the U and the base bar across its foot.
    g.drawLine (cx, y + 0.65f * s, cx, y + 0.82f * s, 0.06f * s);
    g.drawLine (cx - 0.16f * s, y + 0.85f * s, cx + 0.16f * s, y + 0.85f * s, 0.07f * s);
}

Path makeGear (Rectangle<float> area, int teeth)
{
    const auto centre = area.getCentre();
    const auto outer = area.getWidth() * 0.5f;
    const auto inner = outer * 0.74f;

    Path gear;
    // Four points per tooth, all on one loop: with 8 teeth that is 32 points 11.25 degrees apart.
    // Points 1 and 2 of each four sit on the outer radius and points 0 and 3 on the inner one, 74%
    // of it, giving flat-topped teeth.
    for (int i = 0; i < teeth * 4; ++i)
    {
        const auto angle = (float) i * 2.0f * pi / (float) (teeth * 4);
        const auto radius = (i % 4 == 1 || i % 4 == 2) ? outer : inner;
        const auto point = centre.getPointOnCircumference (radius, angle - pi / (float) (teeth * 4));
        if (i == 0)
            gear.startNewSubPath (point);
        else
            gear.lineTo (point);
    }
    gear.closeSubPath();
    // The hub hole: reducing by 34% of the width on each side leaves a circle 32% of the width
    // across.
    gear.addEllipse (area.reduced (area.getWidth() * 0.34f));
    // With even-odd filling the hub circle is cut out of the gear, so fillPath leaves it
    // transparent.
    gear.setUsingNonZeroWinding (false);
    return gear;
}

void drawLogo (Graphics& g, Rectangle<float> area, bool enabled)
{
    // Everything sits inside a circle inset by 4% of the width on each side.
    const auto circle = area.reduced (area.getWidth() * 0.04f);

    if (enabled)
    {
        // Enabled: a vertical gradient from the brightened accent at the circle's top to a second
        // fixed colour at its bottom, then a translucent white ring 3% of the width thick and a
        // white headset.
        g.setGradientFill (juce::ColourGradient (colours::accent.brighter (0.15f), circle.getCentreX(), circle.getY(),
                                                 Colour (0xff1d78a8), circle.getCentreX(), circle.getBottom(), false));
        g.fillEllipse (circle);
        g.setColour (juce::Colours::white.withAlpha (0.55f));
        g.drawEllipse (circle.reduced (1.0f), area.getWidth() * 0.03f);
        // Reducing by 22% of the circle's width on each side leaves the headset a centred square
        // 56% as wide.
        drawHeadset (g, circle.reduced (circle.getWidth() * 0.22f), juce::Colours::white);
        return;
    }

    // Disabled: the same layout in fixed colours, with the headset in a different tone from the
    // disc, then the strike.
    g.setColour (Colour (0xff3a3d42));
    g.fillEllipse (circle);
    g.setColour (Colour (0xff595e65));
    g.drawEllipse (circle.reduced (1.0f), area.getWidth() * 0.03f);
    drawHeadset (g, circle.reduced (circle.getWidth() * 0.22f), Colour (0xff7b8189));

    // The strike says "no headset" even to someone who cannot tell the colours apart.
    const auto inset = circle.reduced (circle.getWidth() * 0.2f);
    // The strike is drawn twice along the same diagonal: first 12% of the width wide in the disc
    // colour, which cuts a gap through the headset, then 5.5% wide in the strike colour, leaving a
    // border of disc colour on each side.
    g.setColour (Colour (0xff3a3d42));
    g.drawLine (inset.getX(), inset.getY(), inset.getRight(), inset.getBottom(), area.getWidth() * 0.12f);
    g.setColour (Colour (0xffe0645a));
    g.drawLine (inset.getX(), inset.getY(), inset.getRight(), inset.getBottom(), area.getWidth() * 0.055f);
}
} // namespace

Image makeAppIcon (int size)
{
    // For size 30: a rounded square with 6-pixel corners fills the image, and the logo goes in the
    // box from 2.4 to 27.6, an 8% inset.
    auto image = blank (size, size);
    Graphics g (image);
    const auto box = Rectangle<float> (0.0f, 0.0f, (float) size, (float) size);
    g.setColour (colours::deep);
    g.fillRoundedRectangle (box, (float) size * 0.2f);
    drawLogo (g, box.reduced ((float) size * 0.08f), true);
    return image;
}

Image makeLogoMask (bool enabled)
{
    // Both masks are 60 by 60, with the logo filling the whole square.
    auto image = blank (60, 60);
    Graphics g (image);
    drawLogo (g, {0.0f, 0.0f, 60.0f, 60.0f}, enabled);
    return image;
}

Image makeTopBar()
{
    auto image = blank (1000, 80);
    Graphics g (image);
    // A vertical gradient over the 80-pixel height, then a 2-pixel accent line on the bottom two
    // rows, 78 and 79.
    g.setGradientFill (juce::ColourGradient (Colour (0xff303338), 0.0f, 0.0f, Colour (0xff1e2023), 0.0f, 80.0f, false));
    g.fillAll();

    g.setColour (colours::accent.withAlpha (0.85f));
    g.fillRect (0, 78, 1000, 2);

    g.setColour (juce::Colours::white);
    g.setFont (brandFont (24.0f, true));
    // The title and subtitle are left-aligned from x 122 and 124, which leaves the bar's left 120
    // pixels free of text.
    g.drawText ("Vel Taro K1", 122, 14, 300, 32, juce::Justification::centredLeft);
    g.setColour (colours::accent);
    g.setFont (brandFont (13.0f, false));
    g.drawText ("USB HEADSET", 124, 44, 300, 18, juce::Justification::centredLeft);
    return image;
}

Image makeWindowBackground()
{
    auto image = blank (1000, 700);
    Graphics g (image);
    // The picture is 1000 by 700: the top 80 rows are in the window colour, with a 150-wide
    // sidebar below them and the 850-wide page to its right.
    g.setColour (colours::window);
    g.fillRect (0, 0, 1000, 80);

    g.setGradientFill (juce::ColourGradient (colours::sideBar, 0.0f, 80.0f, Colour (0xffd3dce5), 0.0f, 700.0f, false));
    g.fillRect (0, 80, 150, 620);
    g.setColour (Colour (0xffc5d0da));
    // A 1-pixel divider on the sidebar's last column, x 149, drawn over its gradient.
    g.fillRect (149, 80, 1, 620);

    g.setGradientFill (juce::ColourGradient (colours::page, 0.0f, 80.0f, Colour (0xffe4eaf0), 0.0f, 700.0f, false));
    g.fillRect (150, 80, 850, 620);
    return image;
}

Image makeLeftButton (PageIcon icon, ButtonState state)
{
    auto image = blank (120, 120);
    Graphics g (image);
    // The 88-pixel tile at (16, 4) leaves room in the 120 square for the shadow below it: its
    // widest layer reaches 4 + 88 + 2 + 6 = 100.
    const Rectangle<float> tile (16.0f, 4.0f, 88.0f, 88.0f);

    drawSoftShadow (g, tile, 18.0f, 2.0f);

    Colour iconColour = colours::navy;
    switch (state)
    {
        case ButtonState::normal:
            g.setColour (juce::Colours::white);
            g.fillRoundedRectangle (tile, 18.0f);
            g.setColour (Colour (0xffcfd8e0));
            // Outline rectangles are reduced by half the stroke width (0.5 for 1 pixel here, 1.0
            // for 2 pixels when hovered) so the stroke lies wholly inside the tile.
            g.drawRoundedRectangle (tile.reduced (0.5f), 18.0f, 1.0f);
            break;
        case ButtonState::over:
            g.setColour (Colour (0xffe6f6fd));
            g.fillRoundedRectangle (tile, 18.0f);
            g.setColour (colours::accent);
            g.drawRoundedRectangle (tile.reduced (1.0f), 18.0f, 2.0f);
            break;
        // Pressed: an accent gradient with no outline, and the glyph switches from navy to white.
        case ButtonState::down:
            g.setGradientFill (juce::ColourGradient (colours::accent, 0.0f, tile.getY(), Colour (0xff2b93c8), 0.0f,
                                                     tile.getBottom(), false));
            g.fillRoundedRectangle (tile, 18.0f);
            iconColour = juce::Colours::white;
            break;
    }

    // The glyph box is the tile less 20 on each side: 48 by 48 at (36, 24), square as the shape
    // helpers expect.
    const auto glyph = tile.reduced (20.0f);
    switch (icon)
    {
        case PageIcon::volume:
            drawSpeaker (g, glyph, iconColour);
            break;
        case PageIcon::equaliser:
            drawSliders (g, glyph, iconColour, state == ButtonState::down ? colours::accent : juce::Colours::white);
            break;
        case PageIcon::microphone:
            drawMicrophone (g, glyph, iconColour);
            break;
    }

    return image;
}

Image makeSettingsButton()
{
    auto image = blank (30, 30);
    Graphics g (image);
    g.setColour (juce::Colours::white);
    // An 8-tooth gear in a 24-pixel square with a 3-pixel margin.
    g.fillPath (makeGear ({3.0f, 3.0f, 24.0f, 24.0f}, 8));
    return image;
}

Image makeHelpButton()
{
    auto image = blank (30, 30);
    Graphics g (image);
    g.setColour (juce::Colours::white);
    // A ring 2.2 wide around a 23-pixel circle centred at 15.
    g.drawEllipse (3.5f, 3.5f, 23.0f, 23.0f, 2.2f);

    // An "i" for information, drawn rather than typed so it never depends on a font.
    g.fillEllipse (13.3f, 8.0f, 3.4f, 3.4f);
    // The dot spans 13.3 to 16.7 and the bar 13.4 to 16.6, both centred on x 15 like the ring.
    g.fillRoundedRectangle (13.4f, 13.0f, 3.2f, 9.5f, 1.2f);
    return image;
}

Image makeSettingsBackground()
{
    // The settings window's size (SetWin): tall enough for its last row.
    constexpr int width = 260, height = 190;
    auto image = blank (width, height);
    Graphics g (image);
    g.setGradientFill (
        juce::ColourGradient (Colour (0xff2d3034), 0.0f, 30.0f, colours::deep, 0.0f, (float) height, false));
    g.fillAll();
    g.setColour (colours::window.darker (0.25f));
    g.fillRect (0, 0, width, 30);
    g.setColour (colours::accent.withAlpha (0.85f));
    g.fillRect (0, 29, width, 1);
    g.setColour (Colour (0xff3c4046));
    g.drawRect (0, 0, width, height, 1);
    return image;
}

Image makeSettingsIcon()
{
    auto image = blank (20, 20);
    Graphics g (image);
    g.setColour (colours::accent);
    // The same 8-tooth gear as the settings button, 16 pixels in a 20 square, in the accent
    // colour.
    g.fillPath (makeGear ({2.0f, 2.0f, 16.0f, 16.0f}, 8));
    return image;
}

Image makeSplash()
{
    // RGB has no alpha channel, so the splash is opaque; makeAllPictures stores it under a .jpg
    // path.
    Image image (Image::RGB, 300, 100, true);
    Graphics g (image);
    g.setGradientFill (juce::ColourGradient (Colour (0xff2c2f33), 0.0f, 0.0f, colours::deep, 300.0f, 100.0f, false));
    g.fillAll();
    // The 64-pixel logo at y 18 leaves 18 pixels above and below in the 100-pixel height.
    drawLogo (g, {18.0f, 18.0f, 64.0f, 64.0f}, true);

    g.setColour (juce::Colours::white);
    g.setFont (brandFont (26.0f, true));
    g.drawText ("Vel Taro K1", 98, 22, 190, 34, juce::Justification::centredLeft);
    g.setColour (colours::accent);
    // An accent rule under the title: 120 pixels solid, then 60 more at 30% alpha.
    g.fillRect (100, 62, 120, 2);
    g.setColour (colours::accent.withAlpha (0.3f));
    g.fillRect (220, 62, 60, 2);
    return image;
}

Image makeChoiceButton (int width, int height, bool on)
{
    auto image = blank (width, height);
    Graphics g (image);
    // Reducing by 1.5 keeps the 2-pixel outline of the on state inside the image; the corner is
    // 30% of the height, 10.8 for the 36-high equaliser buttons.
    const auto box = Rectangle<float> (0.0f, 0.0f, (float) width, (float) height).reduced (1.5f);
    const auto corner = (float) height * 0.3f;

    if (on)
    {
        g.setGradientFill (
            juce::ColourGradient (Colour (0xff003457), 0.0f, 0.0f, colours::navy, 0.0f, (float) height, false));
        g.fillRoundedRectangle (box, corner);
        g.setColour (colours::accent);
        g.drawRoundedRectangle (box, corner, 2.0f);
    }
    else
    {
        g.setColour (Colour (0xff2f3338));
        g.fillRoundedRectangle (box, corner);
        g.setColour (Colour (0xff454a51));
        g.drawRoundedRectangle (box, corner, 1.0f);
    }

    return image;
}

Image makeSwitch (bool on)
{
    // Drawn at twice the size the pages show it, so the scaled picture stays crisp.
    auto image = blank (120, 52);
    Graphics g (image);
    const Rectangle<float> track (2.0f, 2.0f, 116.0f, 48.0f);
    g.setColour (on ? colours::accent : Colour (0xffb9c2cc));
    // The corner radius of 24 is half the track's 48 height, so the ends are semicircles.
    g.fillRoundedRectangle (track, 24.0f);
    g.setColour (on ? colours::navy.withAlpha (0.5f) : colours::muted);
    g.drawRoundedRectangle (track, 24.0f, 2.0f);

    // The 40-pixel knob sits at x 6 when off and x 72 when on, inside the track from 2 to 118, and
    // spans y 6 to 46.
    const auto knob = Rectangle<float> (on ? 72.0f : 6.0f, 6.0f, 40.0f, 40.0f);
    g.setColour (on ? colours::navy : juce::Colours::white);
    g.fillEllipse (knob);
    return image;
}

Image makeDevicePicture()
{
    // The volume page places this picture at (520, 10, 500, 574) on a page 850 wide, so only its
    // left 330 pixels are ever seen: the headset sits there, level with the page's sliders, and
    // the rest stays clear. Drawn at the size it is shown, so nothing is scaled.
    auto image = blank (500, 574);
    Graphics g (image);
    // The 300-pixel disc spans x 15 to 315, inside the left 330 that show, and y 135 to 435.
    const Rectangle<float> disc (15.0f, 135.0f, 300.0f, 300.0f);
    g.setGradientFill (juce::ColourGradient (Colour (0xffffffff), disc.getCentreX(), disc.getY() + 40.0f,
                                             Colour (0xffd6e6f1), disc.getCentreX(), disc.getBottom(), false));
    g.fillEllipse (disc);
    g.setColour (colours::accent.withAlpha (0.6f));
    g.drawEllipse (disc.reduced (1.5f), 3.0f);
    // Reducing the disc by 60 on each side gives the headset a centred 180-pixel square.
    drawHeadset (g, disc.reduced (60.0f), colours::navy);
    return image;
}

std::vector<Picture> makeAllPictures()
{
    std::vector<Picture> pictures;
    pictures.push_back ({"imgs/bk/win-bk.png", makeWindowBackground()});
    pictures.push_back ({"imgs/icon/init-dlg.jpg", makeSplash()});
    pictures.push_back ({"imgs/icon/logo30x30.png", makeAppIcon (30)});
    pictures.push_back ({"imgs/top/top.png", makeTopBar()});
    pictures.push_back ({"imgs/top/mask-logo-enable.png", makeLogoMask (true)});
    pictures.push_back ({"imgs/top/mask-logo-disable.png", makeLogoMask (false)});
    pictures.push_back ({"imgs/top/btn-set-normal.png", makeSettingsButton()});
    pictures.push_back ({"imgs/top/btn-help-normal.png", makeHelpButton()});
    pictures.push_back ({"imgs/set/bk.png", makeSettingsBackground()});
    pictures.push_back ({"imgs/set/set.png", makeSettingsIcon()});

    const std::pair<const char*, PageIcon> pages[] = {
        {"vol", PageIcon::volume}, {"eq", PageIcon::equaliser}, {"mic", PageIcon::microphone}};
    const std::pair<const char*, ButtonState> states[] = {
        {"normal", ButtonState::normal}, {"over", ButtonState::over}, {"down", ButtonState::down}};
    // Three pages by three states give nine buttons, named like imgs/left/vol-normal.png.
    for (const auto& [name, icon] : pages)
        for (const auto& [stateName, state] : states)
            pictures.push_back (
                {juce::String ("imgs/left/") + name + "-" + stateName + ".png", makeLeftButton (icon, state)});

    // The equaliser choice buttons are 76 by 36 and the microphone ones 90 by 40, each with an on
    // and an off picture.
    pictures.push_back ({"imgs/eq/eq-btn-on.png", makeChoiceButton (76, 36, true)});
    pictures.push_back ({"imgs/eq/eq-btn-off.png", makeChoiceButton (76, 36, false)});
    pictures.push_back ({"imgs/mic/mic-btn-on.png", makeChoiceButton (90, 40, true)});
    pictures.push_back ({"imgs/mic/mic-btn-off.png", makeChoiceButton (90, 40, false)});
    pictures.push_back ({"imgs/vols/dev.png", makeDevicePicture()});
    pictures.push_back ({"imgs/btns/btn-on.png", makeSwitch (true)});
    pictures.push_back ({"imgs/btns/btn-off.png", makeSwitch (false)});
    return pictures;
}

} // namespace vel::ui::artwork
